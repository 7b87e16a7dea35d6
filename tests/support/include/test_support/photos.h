// SPDX-License-Identifier: MIT
#pragma once
// Test photos written with libvips: four quadrants of distinct colours, so that a test can tell
// how a picture came out turned.
#include <vips/vips8>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace parvelo::test_support {

enum Quadrant { RED = 0, GREEN = 1, BLUE = 2, WHITE = 3 };
inline const std::array<std::array<int, 3>, 4> QUADRANT_RGB = {
    {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}};

// Red, green / blue, white, as stored; the EXIF orientation tells viewers how to turn it. The
// format follows the file name.
inline std::filesystem::path write_quadrants(const std::filesystem::path& file, int width,
                                             int height, int orientation = 1) {
    std::filesystem::create_directories(file.parent_path());
    const auto quadrant = vips::VImage::black(width / 2, height / 2);
    std::vector<vips::VImage> parts;
    for (const auto& rgb : QUADRANT_RGB) {
        parts.push_back(quadrant.new_from_image(std::vector<double>(rgb.begin(), rgb.end())));
    }
    auto image = vips::VImage::arrayjoin(parts, vips::VImage::option()->set("across", 2))
                     .cast(VIPS_FORMAT_UCHAR)
                     .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    image.set(VIPS_META_ORIENTATION, orientation);
    image.write_to_file(file.string().c_str());
    return file;
}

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
