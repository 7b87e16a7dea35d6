// SPDX-License-Identifier: MIT
// libvips is started by the environment of imaging_test.cpp, in the same test program.
#include "imaging/thumbnail.h"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <array>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "imaging/imaging.h"
#include "test_support/photos.h"
#include "test_support/temp_dir.h"

namespace fs = std::filesystem;

namespace parvelo::imaging {
namespace {

using test_support::BLUE;
using test_support::GREEN;
using test_support::RED;
using test_support::WHITE;

// The samples lie row by row with the bands of a pixel side by side, so in a picture 96 wide with
// 3 bands, pixel (1, 2) starts at (2 * 96 + 1) * 3 = 579. An alpha sample is left out of the
// result. The caller keeps x and y inside the picture and makes sure of at least three bands, as
// nothing is checked here.
std::array<int, 3> pixel(const Thumbnail& t, int x, int y) {
    const auto at = (static_cast<std::size_t>(y) * t.width + x) * t.bands;
    return {t.pixels[at], t.pixels[at + 1], t.pixels[at + 2]};
}

// Top left, top right, bottom left, bottom right, sampled well inside each quadrant.
std::array<int, 4> corners(const Thumbnail& t) {
    // The points lie an eighth of each side in from the edges, away from the borders between
    // colours, where scaling mixes them. For 96 by 48 they are (12, 6), (83, 6), (12, 41) and (83,
    // 41).
    std::array<int, 4> seen{};
    const std::array<std::array<int, 2>, 4> points = {
        {{t.width / 8, t.height / 8},
         {t.width - 1 - t.width / 8, t.height / 8},
         {t.width / 8, t.height - 1 - t.height / 8},
         {t.width - 1 - t.width / 8, t.height - 1 - t.height / 8}}};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto [r, g, b] = pixel(t, points[i][0], points[i][1]);
        seen[i] = test_support::quadrant_of(r, g, b);
    }
    return seen;
}

TEST(Thumbnail, FitsTheBoxUprightAndKeepsSmallPhotos) {
    struct Row {
        const char* file;
        int width, height, orientation;
        int thumb_width, thumb_height;
        std::array<int, 4> upright;
    };
    // The longer upright side becomes 96 and the other follows: 4000 by 2000 gives 96 by 48, while
    // 60 by 40 already fits and is not enlarged. Width and height are those stored in the file, so
    // with orientation 6 a 2400 by 1200 file stands 1200 by 2400 and gives 48 by 96, with the
    // stored bottom left, BLUE, at the top left.
    const Row rows[] = {
        // Large enough for the JPEG decoder to shrink while loading.
        {"landscape.jpg", 4000, 2000, 1, 96, 48, {RED, GREEN, BLUE, WHITE}},
        // Stored sideways, as phones do: the tag turns it a quarter to the right.
        {"sideways.jpg", 2400, 1200, 6, 48, 96, {BLUE, RED, WHITE, GREEN}},
        {"upside_down.jpg", 400, 200, 3, 96, 48, {WHITE, BLUE, GREEN, RED}},
        {"portrait.webp", 600, 1200, 1, 48, 96, {RED, GREEN, BLUE, WHITE}},
        {"small.png", 60, 40, 1, 60, 40, {RED, GREEN, BLUE, WHITE}},
        {"IMG_1.heic", 800, 600, 1, 96, 72, {RED, GREEN, BLUE, WHITE}},
    };
    test_support::TempDir dir;
    for (const auto& row : rows) {
        const fs::path photo = dir / row.file;
#ifdef _WIN32
        if (photo.extension() == ".heic") {
            continue;  // libvips encodes no HEVC there; MakesOneOfAnHevcPhoto reads one
        }
#endif
        // Missing HEIF support fails the test instead of skipping the photo quietly, and the
        // remaining rows still run.
        if (photo.extension() == ".heic" && !heif_available()) {
            ADD_FAILURE() << "libvips reads no HEIF here";
            continue;
        }
        test_support::write_quadrants(photo, row.width, row.height, row.orientation);
        const Thumbnail t = make_thumbnail(photo, 96);
        EXPECT_EQ(t.width, row.thumb_width) << row.file;
        EXPECT_EQ(t.height, row.thumb_height) << row.file;
        // Bands and buffer size are asserted, not just expected, because corners() indexes the
        // buffer by them and would read past its end if they were wrong.
        ASSERT_EQ(t.bands, 3) << row.file;
        ASSERT_EQ(t.pixels.size(), static_cast<std::size_t>(t.width) * t.height * 3) << row.file;
        EXPECT_EQ(corners(t), row.upright) << row.file;
    }
}

TEST(Thumbnail, GivesEightBitColourWithAlphaOnlyWhereThePhotoHasIt) {
    test_support::TempDir dir;
    struct Row {
        const char* file;
        // A function rather than a picture, so each image is built in the round of the loop that
        // writes it to its file.
        std::function<vips::VImage()> image;
        int bands;
        std::array<int, 3> first_pixel;
    };
    const Row rows[] = {
        {"grey.png",
         [] { return (vips::VImage::black(50, 50) + 128).cast(VIPS_FORMAT_UCHAR); },
         3,
         {128, 128, 128}},
        {"grey16.png",
         [] {
             // 65535 is the top of the 16-bit range and has to arrive as 255, the top of the 8-bit
             // one. Adding a constant gives a float image in libvips, hence the cast before the
             // file is written.
             return (vips::VImage::black(50, 50) + 65535)
                 .cast(VIPS_FORMAT_USHORT)
                 .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_GREY16));
         },
         3,
         {255, 255, 255}},
        {"alpha.png",
         [] {
             // The sRGB tag makes the fourth band count as alpha. The colours must come back as
             // 10, 20 and 30 beside an alpha of 100; pixels left multiplied by their alpha would
             // show about 4, 8 and 12.
             return (vips::VImage::black(50, 50, vips::VImage::option()->set("bands", 4)) +
                     std::vector<double>{10, 20, 30, 100})
                 .cast(VIPS_FORMAT_UCHAR)
                 .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
         },
         4,
         {10, 20, 30}},
    };
    for (const auto& row : rows) {
        const fs::path photo = dir / row.file;
        row.image().write_to_file(photo.string().c_str());
        const Thumbnail t = make_thumbnail(photo, 96);
        ASSERT_EQ(t.bands, row.bands) << row.file;
        EXPECT_EQ(pixel(t, 0, 0), row.first_pixel) << row.file;
        // pixel() drops the fourth sample, so the alpha of the first pixel is read straight from
        // the buffer.
        if (row.bands == 4) {
            EXPECT_EQ(t.pixels[3], 100) << row.file;
        }
    }
}

// Phones' HEIF photos are HEVC; on Windows libheif decodes them for libvips.
TEST(Thumbnail, MakesOneOfAnHevcPhoto) {
    const Thumbnail t = make_thumbnail(fs::path(PARVELO_TEST_PHOTOS) / "photo.heic", 32);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments. The assertion also guards the reads below, which go up to x 31 and y 23.
    ASSERT_EQ((std::array<int, 3>{t.width, t.height, t.bands}), (std::array<int, 3>{32, 24, 3}));
    // The photo's colour gradient, corner by corner.
    const struct {
        int x, y;
        std::array<int, 3> rgb;
    } corners[] = {
        {0, 0, {2, 6, 63}},
        {31, 0, {238, 8, 133}},
        {0, 23, {8, 240, 114}},
        {31, 23, {247, 237, 186}},
    };
    // Decoding a lossy format and scaling the result may shift a sample a little, so each band may
    // be off by up to 8.
    for (const auto& corner : corners) {
        const auto seen = pixel(t, corner.x, corner.y);
        for (int band = 0; band < 3; ++band) {
            EXPECT_NEAR(seen[band], corner.rgb[band], 8) << corner.x << "," << corner.y;
        }
    }
}

TEST(Thumbnail, ThrowsForWhatIsNoPhoto) {
    test_support::TempDir dir;
    // Three ways to fail: a JPEG name on plain text, a file without a byte, and a path at which
    // nothing was written. All must surface as std::runtime_error, whichever step notices them.
    const fs::path files[] = {dir.write("broken.jpg", "not a photo at all"),
                              dir.write("empty.png", ""), dir / "missing.jpg"};
    for (const auto& file : files) {
        EXPECT_THROW(make_thumbnail(file, 96), std::runtime_error) << file;
    }
}

}  // namespace
}  // namespace parvelo::imaging
