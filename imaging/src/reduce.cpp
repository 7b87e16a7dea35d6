// SPDX-License-Identifier: MIT
// The two halves of the Lanczos 3 resize of 8-bit pictures, as libvips 8.14 computes them with orc
// (Debian 12's build); libvips 8.15 replaced that code, so resize_to uses these only with 8.14,
// its vector code on, and a processor with AVX2, and libvips's own resize everywhere else. Once
// the program no longer links libvips 8.14, this file and its test go.
//
// libvips's horizontal reduce runs through the taps of each band of each pixel in a loop whose
// length it learns at run time (13 taps for the 2048-pixel fit of a 12 MP photo), and most of
// the time of its resize goes there. The same sums in fixed point, with the same masks and
// positions, give the same bytes; for RGB they are done four taps at a time with AVX2, several
// times faster (the plain loop here, for grey and four-band pictures, gains little). The
// vertical one, which orc already runs on eight samples at a time in several passes over the
// row, is done on sixteen in one pass, somewhat faster. The timings are in bench/README.md.
#include "reduce.h"

#include <algorithm>
#include <array>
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
// How far a Lanczos reduce goes on its own: an integer part of a larger shrink is taken first by
// averaging blocks of pixels (libvips's resize default).
constexpr double REDUCING_GAP = 2.0;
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

// What both directions work out first, as libvips's reduceh and reducev do: the output's length
// is rounded to the nearest pixel, and the input pixels that gives too many or too few are shared
// out between both edges; an integer part of a large shrink is taken by averaging blocks.
struct Plan {
    vips::VImage in;  // after the block shrink
    int length = 0;   // of the output
    double shrink = 1;
    double offset = 0;
    int points = 0;
    // The taps of the output pixel at 0 start this many pixels before the input's first one;
    // taps outside the input take its edge pixels.
    int margin = 0;
};

struct HorizontalReduction : Plan {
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

// The mask for an output pixel whose taps are centred at input position `x`: the nearest of
// the PHASES + 1 positions from its pixel to the next.
int phase_at(double x) {
    const int sub = static_cast<int>(x * PHASES * 2) & (PHASES * 2 - 1);
    return (sub + 1) >> 1;
}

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

// The vertical reduce of libvips (with orc, as Debian builds it) works in 16 bits: weights with
// 6 fraction bits, the sum started at one half and added with saturation, tap after tap.
constexpr int SHORT_SHIFT = 6;
constexpr int SHORT_ONE = 1 << SHORT_SHIFT;
// No reduce after the block shrink has more taps than 2 × round(3 × 4) + 1.
constexpr int MOST_POINTS = 32;

// `weights` scaled by `scale` and rounded, so that they sum to the rounded scaled sum: the scale
// is searched between the two obvious bounds, and what it still misses is shared out from the
// first weight on.
std::vector<int> to_fixed_point(const std::vector<double>& weights, int scale) {
    const int n = static_cast<int>(weights.size());
    double fsum = 0.0;
    for (const double w : weights) {
        fsum += w;
    }
    const int target = static_cast<int>(std::rint(fsum * scale));
    std::vector<int> out(weights.size());
    double high = scale + (n + 1) / 2;
    double low = scale - (n + 1) / 2;
    int sum = 0;
    do {
        const double guess = (high + low) / 2.0;
        sum = 0;
        for (int i = 0; i < n; ++i) {
            out[static_cast<std::size_t>(i)] =
                static_cast<int>(std::rint(weights[static_cast<std::size_t>(i)] * guess));
            sum += out[static_cast<std::size_t>(i)];
        }
        if (sum == target) {
            break;
        }
        if (sum < target) {
            low = guess;
        }
        if (sum > target) {
            high = guess;
        }
    } while (high - low > 0.01);
    if (sum != target) {
        const int each = (target - sum) / n;
        const int rest = (target - sum) % n;
        for (int& w : out) {
            w += each;
        }
        for (int i = 0; i < std::abs(rest); ++i) {
            out[static_cast<std::size_t>(i)] += rest > 0 ? 1 : -1;
        }
    }
    return out;
}

// `in` is the picture with its edge rows repeated above and below.
struct VerticalReduction : Plan {
    // (PHASES + 1) masks of `points` weights with SHORT_SHIFT fraction bits.
    std::vector<std::int16_t> masks;

    const std::int16_t* mask(int phase) const {
        return masks.data() + static_cast<std::ptrdiff_t>(phase) * points;
    }
};

std::int16_t add_saturated(std::int16_t a, int b) {
    return static_cast<std::int16_t>(std::clamp(a + b, -32768, 32767));
}

// Samples `from` to `to` of one output row from the rows of its taps.
void reduce_samples(const std::uint8_t* const* rows, const std::int16_t* mask, int points, int from,
                    int to, std::uint8_t* out) {
    for (int e = from; e < to; ++e) {
        auto sum = static_cast<std::int16_t>(SHORT_ONE / 2);
        for (int i = 0; i < points; ++i) {
            // The product's lower 16 bits, as a 16-bit multiply gives them.
            sum = add_saturated(sum, static_cast<std::int16_t>(rows[i][e] * mask[i]));
        }
        out[e] = static_cast<std::uint8_t>(std::clamp(sum >> SHORT_SHIFT, 0, 255));
    }
}

#ifdef PARVELO_AVX2
// The RGB pixels of one output row, from the first on, as long as the wide loads stay before
// `end`; returns how many were made. `Groups` fixes the number of four-tap groups at compile
// time where it is known (0: `groups` says it).
template <int Groups>
__attribute__((target("avx2"))) int reduce_row_rgb_avx2(const std::uint8_t* row,
                                                        const std::uint8_t* end,
                                                        const HorizontalReduction& r,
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

int reduce_row_rgb(const std::uint8_t* row, const std::uint8_t* end, const HorizontalReduction& r,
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

// Sixteen samples at a time; returns how many were made (a multiple of 16).
__attribute__((target("avx2"))) int reduce_samples_avx2(const std::uint8_t* const* rows,
                                                        const std::int16_t* mask, int points,
                                                        int count, std::uint8_t* out) {
    const __m256i half = _mm256_set1_epi16(SHORT_ONE / 2);
    int e = 0;
    for (; e + 16 <= count; e += 16) {
        __m256i sum = half;
        for (int i = 0; i < points; ++i) {
            const __m256i samples = _mm256_cvtepu8_epi16(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i] + e)));
            sum = _mm256_adds_epi16(sum, _mm256_mullo_epi16(samples, _mm256_set1_epi16(mask[i])));
        }
        sum = _mm256_srai_epi16(sum, SHORT_SHIFT);
        const __m128i bytes =
            _mm_packus_epi16(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + e), bytes);
    }
    return e;
}
#endif

int generate_width(VipsRegion* out_region, void* seq, void* a, void* b, gboolean* /*stop*/) {
    auto* ir = static_cast<VipsRegion*>(seq);
    const auto* in = static_cast<const VipsImage*>(a);
    const auto& r = *static_cast<const HorizontalReduction*>(b);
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
        phases[static_cast<std::size_t>(i)] = phase_at(x);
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

int generate_height(VipsRegion* out_region, void* seq, void* /*a*/, void* b, gboolean* /*stop*/) {
    auto* ir = static_cast<VipsRegion*>(seq);
    const auto& r = *static_cast<const VerticalReduction*>(b);
    const VipsRect& out = out_region->valid;

    VipsRect s;
    s.left = out.left;
    s.top = static_cast<int>(out.top * r.shrink - r.offset);
    s.width = out.width;
    s.height = static_cast<int>(out.height * r.shrink + r.points);
    if (vips_region_prepare(ir, &s) != 0) {
        return -1;
    }
    const int count = out.width * ir->im->Bands;
    double y = (out.top + 0.5) * r.shrink - 0.5 - r.offset;
    std::array<const std::uint8_t*, MOST_POINTS> rows{};
    for (int j = 0; j < out.height; ++j, y += r.shrink) {
        const int first = static_cast<int>(y);
        const std::int16_t* mask = r.mask(phase_at(y));
        for (int i = 0; i < r.points; ++i) {
            rows[static_cast<std::size_t>(i)] =
                reinterpret_cast<const std::uint8_t*>(VIPS_REGION_ADDR(ir, out.left, first + i));
        }
        auto* q =
            reinterpret_cast<std::uint8_t*>(VIPS_REGION_ADDR(out_region, out.left, out.top + j));
        // The last samples of the row, fewer than sixteen, one by one.
        int e = 0;
#ifdef PARVELO_AVX2
        e = reduce_samples_avx2(rows.data(), mask, r.points, count, q);
#endif
        reduce_samples(rows.data(), mask, r.points, e, count, q);
    }
    return 0;
}

Plan plan(const vips::VImage& image, double shrink, bool horizontal) {
    if (image.format() != VIPS_FORMAT_UCHAR || image.get_image()->Coding != VIPS_CODING_NONE ||
        shrink < 1.0) {
        throw std::invalid_argument("reduce: an 8-bit picture and a shrink of at least 1");
    }
    Plan p;
    p.in = image;
    const int length = horizontal ? image.width() : image.height();
    p.length = static_cast<int>(length / shrink + 0.5);
    if (p.length <= 0) {
        throw std::invalid_argument("reduce: the picture would shrink to nothing");
    }
    double extra = p.length * shrink - length;
    const int blocks = std::max(
        1, static_cast<int>(std::floor(static_cast<double>(length) / p.length / REDUCING_GAP)));
    if (blocks > 1) {
        const auto ceil = vips::VImage::option()->set("ceil", true);
        p.in = horizontal ? p.in.shrinkh(blocks, ceil) : p.in.shrinkv(blocks, ceil);
        shrink /= blocks;
        extra /= blocks;
    }
    p.shrink = shrink;
    p.points = points_for(shrink);
    p.offset = (1 + extra) / 2.0 - 1;
    p.margin = static_cast<int>(std::ceil(p.points / 2.0)) - 1;
    return p;
}

template <typename State>
void free_state(gpointer data) {
    std::unique_ptr<State>(static_cast<State*>(data)).reset();
}

// A picture of `width` × `height` that `generate` computes from `state->in`, read through one
// region per thread; `state` is kept as long as the picture.
template <typename State>
vips::VImage generated(int width, int height, VipsGenerateFn generate,
                       std::unique_ptr<State> state) {
    VipsImage* input = state->in.get_image();
    const int margin = state->points;
    VipsImage* out = vips_image_new();
    vips::VImage result(out);  // owns `out`
    if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, input, nullptr) != 0) {
        throw vips::VError();
    }
    out->Xsize = width;
    out->Ysize = height;
    State* kept = state.get();
    g_object_set_data_full(G_OBJECT(out), "parvelo-reduction", state.release(), free_state<State>);
    if (vips_image_generate(out, vips_start_one, generate, vips_stop_one, input, kept) != 0) {
        throw vips::VError();
    }
    vips_reorder_margin_hint(out, margin);
    return result;
}

}  // namespace

bool has_avx2() {
#ifdef PARVELO_AVX2
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

vips::VImage reduce_width(const vips::VImage& image, double shrink) {
    Plan p = plan(image, shrink, true);
    if (p.shrink == 1.0) {
        return p.in;
    }
    auto r = std::make_unique<HorizontalReduction>();
    static_cast<Plan&>(*r) = std::move(p);
    r->bands = r->in.bands();
    r->masks.resize(static_cast<std::size_t>((PHASES + 1) * r->points));
    for (int phase = 0; phase <= PHASES; ++phase) {
        const auto mask = lanczos_mask(r->points, r->shrink, static_cast<float>(phase) / PHASES);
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
    const int width = r->length;
    const int height = r->in.height();
    return generated(width, height, generate_width, std::move(r));
}

vips::VImage reduce_height(const vips::VImage& image, double shrink) {
    if (!has_avx2()) {
        // The rows are made sixteen samples at a time without asking.
        throw std::logic_error("reduce_height: needs AVX2");
    }
    Plan p = plan(image, shrink, false);
    if (p.shrink == 1.0) {
        return p.in;
    }
    if (p.points > MOST_POINTS) {
        throw std::invalid_argument("reduce_height: too many taps");
    }
    auto r = std::make_unique<VerticalReduction>();
    static_cast<Plan&>(*r) = std::move(p);
    r->masks.resize(static_cast<std::size_t>((PHASES + 1) * r->points));
    for (int phase = 0; phase <= PHASES; ++phase) {
        const auto mask = to_fixed_point(
            lanczos_mask(r->points, r->shrink, static_cast<float>(phase) / PHASES), SHORT_ONE);
        std::copy(mask.begin(), mask.end(),
                  r->masks.begin() + static_cast<std::ptrdiff_t>(phase) * r->points);
    }
    const int width = r->in.width();
    const int height = r->length;
    r->in = r->in.embed(0, r->margin, width, r->in.height() + r->points,
                        vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
    const bool sequential = vips_image_get_typeof(r->in.get_image(), VIPS_META_SEQUENTIAL) != 0;
    auto out = generated(width, height, generate_height, std::move(r));
    // libvips keeps the last rows of a large vertical reduce of a photo read in one pass, so that
    // a thread that fell behind still finds the rows it needs.
    if (sequential) {
        out = out.sequential(vips::VImage::option()->set("tile_height", 10));
    }
    return out;
}

}  // namespace parvelo::imaging::detail
