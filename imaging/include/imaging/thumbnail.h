// SPDX-License-Identifier: MIT
#pragma once
// Small thumbnails of photos for the window's lists (libvips, no Qt).
#include <cstdint>
#include <filesystem>
#include <vector>

namespace parvelo::imaging {

// 8-bit sRGB pixels, row after row without padding: 3 bands, or 4 when the photo has alpha.
struct Thumbnail {
    int width = 0;
    int height = 0;
    int bands = 0;
    std::vector<std::uint8_t> pixels;
};

// The photo, upright as its EXIF orientation says, shrunk to fit max_side × max_side; a smaller
// photo keeps its size. JPEG, HEIC and WebP are shrunk while they are decoded, so the photo is
// never held at full size. Throws std::runtime_error when the photo cannot be read.
Thumbnail make_thumbnail(const std::filesystem::path& photo, int max_side);

}  // namespace parvelo::imaging
