// SPDX-License-Identifier: MIT
#pragma once
#include <vips/vips8>

namespace parvelo::imaging::detail {

// Whether the processor has AVX2; false where the program is built for another kind of processor.
bool has_avx2();

// Both reduces give libvips 8.14's pixels only where own_reduce_applies (pipeline.h) says so, and
// resize_to calls them only there.

// The width of an 8-bit picture reduced by `shrink` (at least 1) with Lanczos 3, every band
// alike: the same pixels as libvips's reduceh with that kernel and a reducing gap of 2, computed
// for an RGB picture four taps at a time. Asks for the rows of the picture it is made of in the
// order they are asked for, so a photo is still read in one pass.
vips::VImage reduce_width(const vips::VImage& image, double shrink);
// The height reduced the same way: the same pixels as libvips's reducev with orc's 16-bit
// arithmetic, sixteen samples at a time.
vips::VImage reduce_height(const vips::VImage& image, double shrink);

}  // namespace parvelo::imaging::detail
