// SPDX-License-Identifier: MIT
// resize_to computes the Lanczos reduce of 8-bit pictures itself where the linked libvips is 8.14
// (as Debian 12 ships it) and the processor has AVX2; its pixels must be libvips's own, to the
// byte, for every shape of reduce, and so must those of libvips's path, which every other build
// takes. The test goes with reduce.cpp, once the program no longer links libvips 8.14.
#include <gtest/gtest.h>
#include <vips/vips8>
// Needs vips8 first.
#include <vips/vector.h>

#include <string>
#include <vector>

#include "imaging/pipeline.h"
#include "test_support/temp_dir.h"

using parvelo::imaging::own_reduce_applies;
using parvelo::imaging::resize_to;
using parvelo::imaging::ResizeMethod;
using parvelo::imaging::Size;

namespace {

// Noise, the hardest case for rounding: every pixel unlike its neighbours.
vips::VImage noise(int width, int height, int bands, VipsInterpretation interpretation) {
    std::vector<vips::VImage> planes;
    for (int band = 0; band < bands; ++band) {
        planes.push_back(vips::VImage::gaussnoise(width, height,
                                                  vips::VImage::option()
                                                      ->set("mean", 128.0)
                                                      ->set("sigma", 90.0)
                                                      ->set("seed", 7 + band))
                             .cast(VIPS_FORMAT_UCHAR));
    }
    return vips::VImage::bandjoin(planes)
        .copy(vips::VImage::option()->set("interpretation", interpretation))
        .copy_memory();
}

vips::VImage libvips_resize(const vips::VImage& image, Size size) {
    return image.resize(static_cast<double>(size.width) / image.width(),
                        vips::VImage::option()
                            ->set("vscale", static_cast<double>(size.height) / image.height())
                            ->set("kernel", VIPS_KERNEL_LANCZOS3));
}

// How many samples of two pictures of the same size differ.
double differing(const vips::VImage& a, const vips::VImage& b) {
    return (a != b).ifthenelse(1, 0).avg() * a.width() * a.height() * a.bands();
}

struct Case {
    const char* what;
    int width, height, bands;
    Size to;
};

TEST(ResizeTo, GivesLibvipsPixelsForEveryShapeOfReduce) {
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
        const auto image = noise(c.width, c.height, c.bands,
                                 c.bands == 4   ? VIPS_INTERPRETATION_CMYK
                                 : c.bands == 1 ? VIPS_INTERPRETATION_B_W
                                                : VIPS_INTERPRETATION_sRGB);
        const auto expected = libvips_resize(image, c.to);
        for (const auto method : {ResizeMethod::automatic, ResizeMethod::libvips}) {
            SCOPED_TRACE(method == ResizeMethod::automatic ? "automatic" : "libvips");
            const auto ours = resize_to(image, c.to, method);
            ASSERT_EQ(ours.width(), c.to.width);
            ASSERT_EQ(ours.height(), c.to.height);
            ASSERT_EQ(ours.bands(), c.bands);
            EXPECT_EQ(differing(ours, expected), 0.0);
        }
    }
}

// The own reduce leaves its plan on the picture it makes.
bool made_by_own_reduce(const vips::VImage& image) {
    return g_object_get_data(G_OBJECT(image.get_image()), "parvelo-reduction") != nullptr;
}

bool processor_has_avx2() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

TEST(ResizeTo, TakesTheOwnReduceOnlyWithLibvips814AndAvx2) {
    struct Rule {
        int major, minor;
        bool vector, avx2;
        bool own;
    };
    for (const Rule& r : {Rule{8, 14, true, true, true}, Rule{8, 14, true, false, false},
                          Rule{8, 14, false, true, false}, Rule{8, 15, true, true, false},
                          Rule{8, 13, true, true, false}, Rule{8, 16, true, true, false},
                          Rule{9, 14, true, true, false}}) {
        EXPECT_EQ(own_reduce_applies(r.major, r.minor, r.vector, r.avx2), r.own)
            << r.major << "." << r.minor << " vector " << r.vector << " avx2 " << r.avx2;
    }

    // This machine's answer decides the automatic path; libvips's is taken when asked for.
    const bool own = own_reduce_applies(vips_version(0), vips_version(1),
                                        vips_vector_isenabled() != 0, processor_has_avx2());
    const auto image = noise(900, 600, 3, VIPS_INTERPRETATION_sRGB);
    EXPECT_EQ(made_by_own_reduce(resize_to(image, {450, 300})), own);
    EXPECT_FALSE(made_by_own_reduce(resize_to(image, {450, 300}, ResizeMethod::libvips)));
}

TEST(ResizeTo, ReadsAPhotoInOnePassFromTopToBottom) {
    const parvelo::test_support::TempDir dir;
    const auto file = (dir.path() / "noise.jpg").string();
    noise(1203, 905, 3, VIPS_INTERPRETATION_sRGB).write_to_file(file.c_str());
    const auto whole = vips::VImage::new_from_file(file.c_str());

    const auto expected = libvips_resize(whole, {601, 452});
    for (const auto method : {ResizeMethod::automatic, ResizeMethod::libvips}) {
        const auto streamed = vips::VImage::new_from_file(
            file.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        const auto ours = resize_to(streamed, {601, 452}, method).copy_memory();
        EXPECT_EQ(differing(ours, expected), 0.0);
    }
}

}  // namespace
