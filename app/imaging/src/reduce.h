// SPDX-License-Identifier: MIT
#pragma once
#include <vips/vips8>

namespace parvelo::imaging::detail {

// The width of an 8-bit picture reduced by `shrink` (at least 1) with Lanczos 3, every band
// alike: the same pixels as libvips's reduceh with that kernel and a reducing gap of 2, computed
// for an RGB picture four taps at a time where the processor has AVX2. Asks for the rows of the
// picture it is made of in the order they are asked for, so a photo is still read in one pass.
vips::VImage reduce_width(const vips::VImage& image, double shrink);
// The height reduced the same way: the same pixels as libvips's reducev with orc's 16-bit
// arithmetic, sixteen samples at a time where the processor has AVX2 (libvips's own otherwise).
vips::VImage reduce_height(const vips::VImage& image, double shrink);

}  // namespace parvelo::imaging::detail
