// SPDX-License-Identifier: MIT
#include "test_support/photos.h"

#include <vips/vips8>

#include <vector>

#include "base/utf8.h"

namespace parvelo::test_support {

// Builds small test pictures in memory with libvips and lets the file name's suffix pick the
// format on writing; sizes are read back without applying the orientation.
std::filesystem::path write_quadrants(const std::filesystem::path& file, int width, int height,
                                      int orientation) {
    std::filesystem::create_directories(file.parent_path());
    // Integer halves: a width of 101 gives tiles of 50 and a picture 100 wide.
    const auto quadrant = vips::VImage::black(width / 2, height / 2);
    std::vector<vips::VImage> parts;
    for (const auto& rgb : QUADRANT_RGB) {
        parts.push_back(quadrant.new_from_image(std::vector<double>(rgb.begin(), rgb.end())));
    }
    // Two across puts parts 0 and 1 in the upper row, 2 and 3 below, matching the Quadrant values.
    auto image = vips::VImage::arrayjoin(parts, vips::VImage::option()->set("across", 2))
                     .cast(VIPS_FORMAT_UCHAR)
                     .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // Only metadata: the pixels stay as joined.
    image.set(VIPS_META_ORIENTATION, orientation);
    image.write_to_file(to_utf8(file).c_str());
    return file;
}

void write_grey(const std::filesystem::path& file, int width, int height, int level) {
    std::filesystem::create_directories(file.parent_path());
    // Adding the level gives float pixels, hence the cast back to 8 bits before writing.
    const vips::VImage image =
        vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3)) + level;
    image.cast(VIPS_FORMAT_UCHAR).write_to_file(to_utf8(file).c_str());
}

imaging::Size picture_size(const std::filesystem::path& file) {
    const auto image = vips::VImage::new_from_file(to_utf8(file).c_str());
    return {image.width(), image.height()};
}

}  // namespace parvelo::test_support
