// SPDX-License-Identifier: MIT
#pragma once
// Test photos written with libvips: four quadrants of distinct colours, so that a test can tell
// how a picture came out turned, and plain grey ones. libvips stays in the source, so that tests
// of the window can use them beside Qt.
#include <array>
#include <cstdlib>
#include <filesystem>

#include "imaging/size.h"

namespace parvelo::test_support {

enum Quadrant { RED = 0, GREEN = 1, BLUE = 2, WHITE = 3 };
inline const std::array<std::array<int, 3>, 4> QUADRANT_RGB = {
    {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}};

// Red, green / blue, white, as stored; the EXIF orientation tells viewers how to turn it. The
// format follows the file name.
std::filesystem::path write_quadrants(const std::filesystem::path& file, int width, int height,
                                      int orientation = 1);

// An sRGB photo of one grey level, in the format that the file name says; with its folders.
void write_grey(const std::filesystem::path& file, int width, int height, int level);

// The size of the picture in a file, as stored.
imaging::Size picture_size(const std::filesystem::path& file);

// The quadrant whose colour r, g, b is near (lossy formats shift it a little), or -1.
inline int quadrant_of(int r, int g, int b) {
    for (int q = 0; q < 4; ++q) {
        const auto& c = QUADRANT_RGB[static_cast<std::size_t>(q)];
        if (std::abs(r - c[0]) < 60 && std::abs(g - c[1]) < 60 && std::abs(b - c[2]) < 60) {
            return q;
        }
    }
    return -1;
}

}  // namespace parvelo::test_support
