// SPDX-License-Identifier: MIT
#include "base/heap.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace parvelo {

// Hands the heap's free memory back and moves the mmap threshold through glibc's controls;
// elsewhere both functions do nothing.
void trim_heap() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void map_large_blocks([[maybe_unused]] int bytes) {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, bytes);
#endif
}

}  // namespace parvelo
