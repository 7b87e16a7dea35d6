// SPDX-License-Identifier: MIT
// The C runtime of Windows has neither control; its heap is left as the system runs it.
#include "base/heap.h"

namespace parvelo {

void trim_heap() {}

void map_large_blocks(int /*bytes*/) {}

}  // namespace parvelo
