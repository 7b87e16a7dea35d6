// SPDX-License-Identifier: MIT
// libvips's horizontal Lanczos reduce runs through the taps of each band of each pixel in a loop
// whose length it learns at run time: 13 taps for the 2048-pixel fit of a 12 MP photo, 135 of
// the 170 ms its resize took on one thread. The same sums in fixed point, with the same masks and
// positions, give the same bytes; for RGB they are done four taps at a time with AVX2, and the
// photo's part of the resize takes 19 ms.
#include "reduce.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define PARVELO_AVX2 1
#endif

namespace parvelo::imaging::detail {

namespace {

// The masks are made for 64 positions between two input pixels, and one more for rounding up.
constexpr int PHASES = 64;
constexpr int FIXED_SHIFT = 12;
constexpr int FIXED_ONE = 1 << FIXED_SHIFT;
constexpr int LOBES = 3;
constexpr double PI = 3.14159265358979323846;

int points_for(double shrink) {
    return 2 * static_cast<int>(std::rint(LOBES * shrink)) + 1;
}

// The Lanczos 3 weights of `points` input pixels for an output pixel that lies `x` (0 to 1) past
// the middle one, normalised to a sum of 1. The terms come in the order libvips sums them, so
// that the fixed-point masks come out the same.
std::vector<double> lanczos_mask(int points, double shrink, double x) {
    std::vector<double> mask(static_cast<std::size_t>(points));
    const double half = x + points / 2.0 - 1;
    double sum = 0;
    for (int i = 0; i < points; ++i) {
        const double xp = (i - half) / shrink;
        double l = 0;
        if (xp == 0.0) {
            l = 1.0;
        } else if (xp >= -LOBES && xp <= LOBES) {
            l = static_cast<double>(LOBES) * std::sin(PI * xp) *
                std::sin(PI * xp / static_cast<double>(LOBES)) / (PI * PI * xp * xp);
        }
        mask[static_cast<std::size_t>(i)] = l;
        sum += l;
    }
    for (double& l : mask) {
        l /= sum;
    }
    return mask;
}

struct Reduction {
    vips::VImage in;
    // The taps of the output pixel at 0 start this many pixels left of the input's first one;
    // taps outside the input take its edge pixels.
    int margin = 0;
    double shrink = 1;
    double offset = 0;
    int points = 0;
    int bands = 0;
    // (PHASES + 1) masks of `points` weights in fixed point.
    std::vector<int> masks;
    // The same masks for four RGB taps per 256-bit register: for taps t to t + 3, the weights
    // of t and t + 1 three times over in the lower half, of t + 2 and t + 3 in the upper one,
    // each followed by two zeros; `groups` such registers per mask, the missing taps zero.
    int groups = 0;
    std::vector<std::int16_t> rgb_masks;
    bool avx2 = false;

    const int* mask(int phase) const {
        return masks.data() + static_cast<std::ptrdiff_t>(phase) * points;
    }
    const std::int16_t* rgb_mask(int phase) const {
        return rgb_masks.data() + static_cast<std::ptrdiff_t>(phase) * groups * 16;
    }
};

std::uint8_t to_byte(int sum) {
    return static_cast<std::uint8_t>(std::clamp((sum + FIXED_ONE / 2) >> FIXED_SHIFT, 0, 255));
}

void reduce_pixel(const std::uint8_t* in, const int* mask, int points, int bands,
                  std::uint8_t* out) {
    for (int z = 0; z < bands; ++z) {
        int sum = 0;
        for (int i = 0; i < points; ++i) {
            sum += mask[i] * in[i * bands + z];
        }
        out[z] = to_byte(sum);
    }
}

// A pixel at an edge of the row: taps from `first` on, outside 0 to last taken from the edge.
void reduce_edge_pixel(const std::uint8_t* row, int first, int last, const int* mask, int points,
                       int bands, std::uint8_t* out) {
    for (int z = 0; z < bands; ++z) {
        int sum = 0;
        for (int i = 0; i < points; ++i) {
            sum += mask[i] * row[std::clamp(first + i, 0, last) * bands + z];
        }
        out[z] = to_byte(sum);
    }
}

#ifdef PARVELO_AVX2
bool has_avx2() {
    return __builtin_cpu_supports("avx2") != 0;
}

// The RGB pixels of one output row, from the first on, as long as the wide loads stay before
// `end`; returns how many were made. `Groups` fixes the number of four-tap groups at compile
// time where it is known (0: `groups` says it).
template <int Groups>
__attribute__((target("avx2"))) int reduce_row_rgb_avx2(const std::uint8_t* row,
                                                        const std::uint8_t* end, const Reduction& r,
                                                        const int* starts, const int* phases,
                                                        int count, std::uint8_t* out) {
    const int groups = Groups > 0 ? Groups : r.groups;
    // Each half of the register spreads two pixels' bytes to 16 bits, band by band: R of the
    // first, R of the second, G, G, B, B, then zeros; the upper half takes the next two pixels.
    const __m256i spread =
        _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1, 6, -1, 9, -1, 7,
                         -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1);
    const __m128i half = _mm_set1_epi32(FIXED_ONE / 2);
    int i = 0;
    for (; i < count; ++i, out += 3) {
        const std::uint8_t* in = row + static_cast<std::ptrdiff_t>(starts[i]) * 3;
        if (in + 12 * groups + 4 > end) {
            break;
        }
        const std::int16_t* mask = r.rgb_mask(phases[i]);
        __m256i sum = _mm256_setzero_si256();
        for (int g = 0; g < groups; ++g) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12 * g));
            const __m256i pixels = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(bytes), spread);
            const __m256i weights =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + 16 * g));
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(pixels, weights));
        }
        __m128i rgb = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
        rgb = _mm_srai_epi32(_mm_add_epi32(rgb, half), FIXED_SHIFT);
        rgb = _mm_packs_epi32(rgb, rgb);
        rgb = _mm_packus_epi16(rgb, rgb);
        const auto packed = static_cast<std::uint32_t>(_mm_cvtsi128_si32(rgb));
        std::memcpy(out, &packed, 3);
    }
    return i;
}

int reduce_row_rgb(const std::uint8_t* row, const std::uint8_t* end, const Reduction& r,
                   const int* starts, const int* phases, int count, std::uint8_t* out) {
    switch (r.groups) {
        case 2:
            return reduce_row_rgb_avx2<2>(row, end, r, starts, phases, count, out);
        case 3:
            return reduce_row_rgb_avx2<3>(row, end, r, starts, phases, count, out);
        case 4:
            return reduce_row_rgb_avx2<4>(row, end, r, starts, phases, count, out);
        default:
            return reduce_row_rgb_avx2<0>(row, end, r, starts, phases, count, out);
    }
}
#else
bool has_avx2() {
    return false;
}
#endif

int generate(VipsRegion* out_region, void* seq, void* a, void* b, gboolean* /*stop*/) {
    auto* ir = static_cast<VipsRegion*>(seq);
    const auto* in = static_cast<const VipsImage*>(a);
    const auto& r = *static_cast<const Reduction*>(b);
    const VipsRect& out = out_region->valid;
    const int ps = VIPS_IMAGE_SIZEOF_PEL(in);

    // The input pixels the output's taps reach, as far as the input has them.
    VipsRect s;
    s.left = static_cast<int>(out.left * r.shrink - r.offset) - r.margin;
    s.top = out.top;
    s.width = static_cast<int>(out.width * r.shrink + r.points);
    s.height = out.height;
    VipsRect whole{0, 0, in->Xsize, in->Ysize};
    vips_rect_intersectrect(&s, &whole, &s);
    if (vips_region_prepare(ir, &s) != 0) {
        return -1;
    }

    // Where each output pixel's taps start and which mask weighs them: the same in every row.
    std::vector<int> starts(static_cast<std::size_t>(out.width));
    std::vector<int> phases(static_cast<std::size_t>(out.width));
    double x = (out.left + 0.5) * r.shrink - 0.5 - r.offset;
    for (int i = 0; i < out.width; ++i) {
        starts[static_cast<std::size_t>(i)] = static_cast<int>(x) - r.margin;
        const int sub = static_cast<int>(x * PHASES * 2) & (PHASES * 2 - 1);
        phases[static_cast<std::size_t>(i)] = (sub + 1) >> 1;
        x += r.shrink;
    }
    // The pixels whose taps all lie inside the input.
    const int last = in->Xsize - 1;
    int inside = 0;
    while (inside < out.width && starts[static_cast<std::size_t>(inside)] < 0) {
        ++inside;
    }
    int inside_end = out.width;
    while (inside_end > inside &&
           starts[static_cast<std::size_t>(inside_end - 1)] + r.points - 1 > last) {
        --inside_end;
    }

    for (int y = 0; y < out.height; ++y) {
        auto* q =
            reinterpret_cast<std::uint8_t*>(VIPS_REGION_ADDR(out_region, out.left, out.top + y));
        // The row's pixel 0, which may lie left of what the region holds.
        const std::uint8_t* row = reinterpret_cast<const std::uint8_t*>(
                                      VIPS_REGION_ADDR(ir, ir->valid.left, out.top + y)) -
                                  static_cast<std::ptrdiff_t>(ir->valid.left) * ps;
        [[maybe_unused]] const std::uint8_t* end =
            row + static_cast<std::ptrdiff_t>(ir->valid.left + ir->valid.width) * ps;
        const auto edge = [&](int i) {
            const auto k = static_cast<std::size_t>(i);
            reduce_edge_pixel(row, starts[k], last, r.mask(phases[k]), r.points, r.bands,
                              q + static_cast<std::ptrdiff_t>(i) * ps);
        };
        for (int i = 0; i < inside; ++i) {
            edge(i);
        }
        int i = inside;
#ifdef PARVELO_AVX2
        if (r.avx2) {
            i += reduce_row_rgb(row, end, r, starts.data() + inside, phases.data() + inside,
                                inside_end - inside, q + static_cast<std::ptrdiff_t>(inside) * ps);
        }
#endif
        // Near the row's end the wide loads would read past it.
        for (; i < inside_end; ++i) {
            const auto k = static_cast<std::size_t>(i);
            reduce_pixel(row + static_cast<std::ptrdiff_t>(starts[k]) * ps, r.mask(phases[k]),
                         r.points, r.bands, q + static_cast<std::ptrdiff_t>(i) * ps);
        }
        for (; i < out.width; ++i) {
            edge(i);
        }
    }
    return 0;
}

void free_reduction(gpointer data) {
    std::unique_ptr<Reduction>(static_cast<Reduction*>(data)).reset();
}

}  // namespace

vips::VImage reduce_width(const vips::VImage& image, double shrink) {
    if (image.format() != VIPS_FORMAT_UCHAR || image.get_image()->Coding != VIPS_CODING_NONE ||
        shrink < 1.0) {
        throw std::invalid_argument("reduce_width: an 8-bit picture and a shrink of at least 1");
    }
    vips::VImage in = image;
    // The output's width is rounded to the nearest pixel; the input pixels that gives too many
    // or too few are shared out between both edges.
    const int width = static_cast<int>(in.width() / shrink + 0.5);
    if (width <= 0) {
        throw std::invalid_argument("reduce_width: the picture would shrink to nothing");
    }
    double extra = width * shrink - in.width();
    const int blocks = std::max(
        1, static_cast<int>(std::floor(static_cast<double>(in.width()) / width / REDUCING_GAP)));
    if (blocks > 1) {
        in = in.shrinkh(blocks, vips::VImage::option()->set("ceil", true));
        shrink /= blocks;
        extra /= blocks;
    }
    if (shrink == 1.0) {
        return in;
    }

    auto r = std::make_unique<Reduction>();
    r->shrink = shrink;
    r->points = points_for(shrink);
    r->offset = (1 + extra) / 2.0 - 1;
    r->bands = in.bands();
    r->masks.resize(static_cast<std::size_t>((PHASES + 1) * r->points));
    for (int phase = 0; phase <= PHASES; ++phase) {
        const auto mask = lanczos_mask(r->points, shrink, static_cast<float>(phase) / PHASES);
        for (int i = 0; i < r->points; ++i) {
            r->masks[static_cast<std::size_t>(phase * r->points + i)] =
                static_cast<int>(mask[static_cast<std::size_t>(i)] * FIXED_ONE);
        }
    }
    r->avx2 = r->bands == 3 && has_avx2();
    if (r->avx2) {
        r->groups = (r->points + 3) / 4;
        r->rgb_masks.assign(static_cast<std::size_t>((PHASES + 1) * r->groups * 16), 0);
        for (int phase = 0; phase <= PHASES; ++phase) {
            const int* mask = r->mask(phase);
            auto* wide = r->rgb_masks.data() + static_cast<std::ptrdiff_t>(phase) * r->groups * 16;
            for (int tap = 0; tap < r->points; ++tap) {
                const int lane = tap / 4 * 16 + (tap % 4 >= 2 ? 8 : 0) + tap % 2;
                for (int band = 0; band < 3; ++band) {
                    wide[lane + 2 * band] = static_cast<std::int16_t>(mask[tap]);
                }
            }
        }
    }

    r->margin = static_cast<int>(std::ceil(r->points / 2.0)) - 1;
    r->in = in;
    VipsImage* input = r->in.get_image();

    VipsImage* out = vips_image_new();
    vips::VImage result(out);  // owns `out`
    if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, input, nullptr) != 0) {
        throw vips::VError();
    }
    out->Xsize = width;
    Reduction* state = r.get();
    g_object_set_data_full(G_OBJECT(out), "parvelo-reduction", r.release(), free_reduction);
    if (vips_image_generate(out, vips_start_one, generate, vips_stop_one, input, state) != 0) {
        throw vips::VError();
    }
    vips_reorder_margin_hint(out, state->points);
    return result;
}

}  // namespace parvelo::imaging::detail
