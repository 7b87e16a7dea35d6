// SPDX-License-Identifier: MIT
// resize_to computes the horizontal Lanczos reduce of 8-bit pictures itself; its pixels must be
// libvips's own (8.14, as Debian 12 ships it), to the byte, for every shape of reduce.
#include <gtest/gtest.h>
#include <vips/vips8>

#include <string>
#include <vector>

#include "imaging/pipeline.h"
#include "test_support/temp_dir.h"

using parvelo::imaging::resize_to;
using parvelo::imaging::Size;

namespace {

// Noise, the hardest case for rounding: every pixel unlike its neighbours.
vips::VImage noise(int width, int height, int bands, VipsInterpretation interpretation) {
    std::vector<vips::VImage> planes;
    for (int band = 0; band < bands; ++band) {
        // Band 0 gets seed 7, band 1 seed 8 and so on, so the bands differ but each run tests the
        // same picture. A sigma of 90 around 128 puts many values outside 0 to 255, and the cast
        // clips them to the ends.
        planes.push_back(vips::VImage::gaussnoise(width, height,
                                                  vips::VImage::option()
                                                      ->set("mean", 128.0)
                                                      ->set("sigma", 90.0)
                                                      ->set("seed", 7 + band))
                             .cast(VIPS_FORMAT_UCHAR));
    }
    // Rendered to memory here, so that later reads do not run the noise generator again.
    return vips::VImage::bandjoin(planes)
        .copy(vips::VImage::option()->set("interpretation", interpretation))
        .copy_memory();
}

vips::VImage libvips_resize(const vips::VImage& image, Size size) {
    // Each axis has its own scale: 4032x60 to 2048x30 is about 0.508 across but 0.5 down. Without
    // vscale the height would follow the width's scale.
    return image.resize(static_cast<double>(size.width) / image.width(),
                        vips::VImage::option()
                            ->set("vscale", static_cast<double>(size.height) / image.height())
                            ->set("kernel", VIPS_KERNEL_LANCZOS3));
}

// How many samples of two pictures of the same size differ.
double differing(const vips::VImage& a, const vips::VImage& b) {
    // The comparison works per band, so one pixel can count several times. The average of the ones
    // and zeros times the number of samples gives the count back, and it is exactly 0.0 when
    // nothing differs.
    return (a != b).ifthenelse(1, 0).avg() * a.width() * a.height() * a.bands();
}

struct Case {
    const char* what;
    int width, height, bands;
    Size to;
};

TEST(ResizeTo, GivesLibvipsPixelsForEveryShapeOfReduce) {
    // The factors set the cases apart: 3000 to 1600 is 1.875, 2049 to 2048 barely over one, 1000
    // to 97 about 10.3.
    const std::vector<Case> cases = {
        {"the exports' fit of a 12 MP photo, a strip of it", 4032, 60, 3, {2048, 30}},
        {"a shrink under two, width only", 3000, 40, 3, {1600, 40}},
        {"a shrink under two, height only", 50, 3000, 3, {50, 1600}},
        {"a shrink of just over one", 2049, 9, 3, {2048, 9}},
        {"a block shrink first, then the reduce", 1000, 30, 3, {97, 3}},
        {"portrait, to one pixel wide", 31, 4032, 3, {1, 2048}},
        {"grey", 999, 333, 1, {400, 133}},
        {"four bands without alpha", 501, 77, 4, {250, 38}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Four bands are tagged CMYK because libvips would take the fourth band for alpha under
        // sRGB.
        const auto image = noise(c.width, c.height, c.bands,
                                 c.bands == 4   ? VIPS_INTERPRETATION_CMYK
                                 : c.bands == 1 ? VIPS_INTERPRETATION_B_W
                                                : VIPS_INTERPRETATION_sRGB);
        const auto ours = resize_to(image, c.to);
        // A wrong shape stops the test here, as differing needs two pictures of the same size.
        ASSERT_EQ(ours.width(), c.to.width);
        ASSERT_EQ(ours.height(), c.to.height);
        ASSERT_EQ(ours.bands(), c.bands);
        EXPECT_EQ(differing(ours, libvips_resize(image, c.to)), 0.0);
    }
}

TEST(ResizeTo, ReadsAPhotoInOnePassFromTopToBottom) {
    const parvelo::test_support::TempDir dir;
    const auto file = (dir.path() / "noise.jpg").string();
    noise(1203, 905, 3, VIPS_INTERPRETATION_sRGB).write_to_file(file.c_str());
    // Sequential access lets the rows be read just once, downwards; a resize that went back up the
    // file would fail.
    const auto streamed = vips::VImage::new_from_file(
        file.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    // The reference opens the file again for itself. Both sides start from the same decoded JPEG,
    // so its losses cancel out.
    const auto whole = vips::VImage::new_from_file(file.c_str());

    // The factors are just over two, 1203 / 601 and 905 / 452. copy_memory runs the whole pipeline
    // once, and the comparison then reads memory instead of the spent stream.
    const auto ours = resize_to(streamed, {601, 452}).copy_memory();
    EXPECT_EQ(differing(ours, libvips_resize(whole, {601, 452})), 0.0);
}

}  // namespace
