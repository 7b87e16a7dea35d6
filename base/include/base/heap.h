// SPDX-License-Identifier: MIT
#pragma once
// What the C library does with freed memory. glibc keeps much of it for later allocations unless
// asked to give it back; the other C libraries are left as they are. One implementation per
// platform (heap_posix.cpp, heap_win.cpp).

namespace parvelo {

// Gives the free memory of the C library's heaps back to the system (glibc's malloc_trim).
void trim_heap();

// Serves every block of at least `bytes` from a mapping of its own, which goes back to the
// system when the block is freed, with a threshold that stays put (glibc's M_MMAP_THRESHOLD,
// which glibc by itself raises after a large block is freed).
void map_large_blocks(int bytes);

}  // namespace parvelo
