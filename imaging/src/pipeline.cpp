// SPDX-License-Identifier: MIT
#include "imaging/pipeline.h"

#include <vips/vector.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "heif.h"
#include "reduce.h"

namespace parvelo::imaging {

namespace {

int orientation_of(const vips::VImage& image) {
    if (image.get_typeof(VIPS_META_ORIENTATION) == 0) {
        return 1;
    }
    const int orientation = image.get_int(VIPS_META_ORIENTATION);
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

// Orientations 5 to 8 turn the stored picture by a quarter, so width and height swap.
Size as_stored(Size upright, int orientation) {
    return orientation >= 5 ? Size{upright.height, upright.width} : upright;
}

bool is_jpeg(const vips::VImage& image) {
    return image.get_typeof(VIPS_META_LOADER) != 0 &&
           std::string(image.get_string(VIPS_META_LOADER)) == "jpegload";
}

vips::VOption* load_options(Truncated truncated) {
    auto* options = vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL);
    if (truncated == Truncated::fail) {
        options->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
    }
    return options;
}

// A libvips failure as the German text of what failed, with libvips's own text behind it; the
// error buffer is emptied, so that the next failure's text does not start with this one's.
[[noreturn]] void fail_with(const char* what, const std::exception& e) {
    std::string text = std::string(what) + ": " + one_line(e);
    vips_error_clear();
    throw std::runtime_error(text);
}

template <typename Fn>
auto or_fail_with(const char* what, Fn&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (const vips::VError& e) {
        fail_with(what, e);
    }
}

constexpr const char* UNREADABLE = "Foto kann nicht gelesen werden";
constexpr const char* DAMAGED = "Foto ist beschädigt oder unvollständig";

Encoded encoded(void* bytes, std::size_t size) {
    Encoded out;
    out.bytes.reset(static_cast<unsigned char*>(bytes));
    out.size = size;
    return out;
}

}  // namespace

std::optional<Size> fitted_size(Size size, const Fit& fit) {
    const int longer = std::max(size.width, size.height);
    if (size.width <= 0 || size.height <= 0) {
        return std::nullopt;
    }
    if (longer <= fit.box) {
        return size;
    }
    if (fit.rounding == Rounding::down) {
        // Cut toward zero: 6240 × (1600 / 6240.0) is 1599.9999999999998 and gives 1599.
        const double scale = static_cast<double>(fit.box) / longer;
        const Size out{static_cast<int>(std::trunc(size.width * scale)),
                       static_cast<int>(std::trunc(size.height * scale))};
        if (out.width == 0 || out.height == 0) {
            return std::nullopt;
        }
        return out;
    }
    const auto shorter = [&](int side) {
        return std::max(
            1, static_cast<int>(std::lround(static_cast<double>(side) * fit.box / longer)));
    };
    return size.width >= size.height ? Size{fit.box, shorter(size.height)}
                                     : Size{shorter(size.width), fit.box};
}

Size Photo::fitted_as_stored() const {
    return as_stored(fitted, orientation);
}

Photo open_photo(const std::filesystem::path& src, const Fit& fit, Truncated truncated,
                 int threads) {
    // libvips takes UTF-8 file names on every platform.
    const std::string file = to_utf8(src);
    Photo photo;
    photo.image = or_fail_with(UNREADABLE, [&] {
        if (auto heif = detail::open_heif(src)) {
            return *std::move(heif);
        }
        return vips::VImage::new_from_file(file.c_str(), load_options(truncated));
    });
    photo.orientation = orientation_of(photo.image);
    const auto stored = Size{photo.image.width(), photo.image.height()};
    photo.stored = stored;
    const auto fitted = fitted_size(as_stored(stored, photo.orientation), fit);
    if (!fitted) {
        throw std::runtime_error("Foto ist zu schmal für ein Bild von höchstens " +
                                 std::to_string(fit.box) + " Pixeln (" +
                                 std::to_string(stored.width) + " × " +
                                 std::to_string(stored.height) + ")");
    }
    photo.fitted = *fitted;
    if (is_jpeg(photo.image)) {
        const Size target = photo.fitted_as_stored();
        for (const int shrink : {8, 4, 2}) {
            if (stored.width / shrink >= target.width && stored.height / shrink >= target.height) {
                photo.image = or_fail_with(UNREADABLE, [&] {
                    return vips::VImage::new_from_file(
                        file.c_str(), load_options(truncated)->set("shrink", shrink));
                });
                break;
            }
        }
    }
    if (threads > 0) {
        // A hint that every picture computed from this one inherits.
        photo.image.set(VIPS_META_CONCURRENCY, threads);
    }
    return photo;
}

bool own_reduce_applies(int major, int minor, bool vector, bool avx2) {
    return major == 8 && minor == 14 && vector && avx2;
}

vips::VImage resize_to(const vips::VImage& image, Size size, ResizeMethod method) {
    if (image.width() == size.width && image.height() == size.height) {
        return image;
    }
    // Asked once: neither the linked library nor the processor changes while the program runs.
    static const bool own_reduce = own_reduce_applies(
        vips_version(0), vips_version(1), vips_vector_isenabled() != 0, detail::has_avx2());
    const bool alpha = image.has_alpha();
    auto out = alpha ? image.premultiply() : image;
    // Separate factors per axis give exactly the rounded sides.
    const double hscale = static_cast<double>(size.width) / image.width();
    const double vscale = static_cast<double>(size.height) / image.height();
    if (method == ResizeMethod::automatic && own_reduce && out.format() == VIPS_FORMAT_UCHAR &&
        out.get_image()->Coding == VIPS_CODING_NONE && hscale <= 1.0 && vscale <= 1.0) {
        // The steps of libvips's resize, done the same way in fewer instructions.
        if (vscale < 1.0) {
            out = detail::reduce_height(out, 1.0 / vscale);
        }
        if (hscale < 1.0) {
            out = detail::reduce_width(out, 1.0 / hscale);
        }
    } else {
        out = out.resize(
            hscale,
            vips::VImage::option()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_LANCZOS3));
    }
    if (alpha) {
        out = out.unpremultiply().cast(image.format());
    }
    if (out.width() != size.width || out.height() != size.height) {
        throw std::runtime_error(
            "Foto kann nicht verkleinert werden: " + std::to_string(out.width()) + " × " +
            std::to_string(out.height()) + " statt " + std::to_string(size.width) + " × " +
            std::to_string(size.height));
    }
    return out;
}

vips::VImage upright(const vips::VImage& image, int orientation) {
    if (orientation == 1) {
        return image;
    }
    // A picture read from top to bottom can be mirrored left to right row by row; every other
    // turn asks for rows out of order, so it is made from a copy in memory.
    return (orientation == 2 ? image : image.copy_memory()).autorot();
}

vips::VImage to_rgb8(const vips::VImage& image) {
    auto rgb = image.colourspace(VIPS_INTERPRETATION_sRGB);
    if (rgb.bands() > 3) {
        rgb = rgb.extract_band(0, vips::VImage::option()->set("n", 3));
    }
    if (rgb.format() != VIPS_FORMAT_UCHAR) {
        rgb = rgb.cast(VIPS_FORMAT_UCHAR);
    }
    return rgb;
}

vips::VImage without_private_metadata(const vips::VImage& image) {
    // A copy, so that the fields go from this picture only, not from the one it was made of.
    auto out = image.copy();
    // libvips keeps every EXIF tag as a field of its own beside the EXIF block ("exif-ifd0-Make",
    // "exif-ifd3-GPSLatitude", …) and writes the block anew from those fields when it saves, so
    // they go as well as the block.
    std::vector<std::string> names;
    gchar** fields = vips_image_get_fields(out.get_image());
    for (gchar** field = fields; *field != nullptr; ++field) {
        names.emplace_back(*field);
    }
    g_strfreev(fields);
    for (const auto& name : names) {
        if (name.starts_with("exif-") || name == VIPS_META_XMP_NAME ||
            name == VIPS_META_IPTC_NAME) {
            out.remove(name.c_str());
        }
    }
    return out;
}

Encoded encode_baseline_jpeg(const vips::VImage& image, const JpegOptions& options) {
    return or_fail_with(DAMAGED, [&] {
        void* bytes = nullptr;
        std::size_t size = 0;
        image.write_to_buffer(".jpg", &bytes, &size,
                              vips::VImage::option()
                                  ->set("Q", options.quality)
                                  ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON)
                                  ->set("strip", options.strip));
        return encoded(bytes, size);
    });
}

Encoded encode_jpeg(const vips::VImage& image, const JpegOptions& options) {
    return optimize_jpeg(encode_baseline_jpeg(image, options), options.progressive);
}

Encoded encode_png(const vips::VImage& image) {
    return or_fail_with(DAMAGED, [&] {
        void* bytes = nullptr;
        std::size_t size = 0;
        image.write_to_buffer(".png", &bytes, &size,
                              vips::VImage::option()
                                  ->set("compression", 9)
                                  ->set("filter", VIPS_FOREIGN_PNG_FILTER_ALL));
        return encoded(bytes, size);
    });
}

Encoded encode_webp(const vips::VImage& image, int quality, int effort) {
    return or_fail_with(DAMAGED, [&] {
        void* bytes = nullptr;
        std::size_t size = 0;
        image.write_to_buffer(".webp", &bytes, &size,
                              vips::VImage::option()->set("Q", quality)->set("effort", effort));
        return encoded(bytes, size);
    });
}

void write_file(const std::filesystem::path& file, const Encoded& encoded) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (out) {
        out.write(reinterpret_cast<const char*>(encoded.bytes.get()),
                  static_cast<std::streamsize>(encoded.size));
        out.close();
    }
    if (!out) {
        const int error = errno != 0 ? errno : EIO;
        throw std::system_error(error, std::generic_category(), to_utf8(file.filename()));
    }
}

OwnErrors::Shared::Shared(OwnErrors& g) : gate(g) {
    std::unique_lock lock(gate.mutex_);
    // A photo waiting to be made again alone goes first, so that it is not kept waiting.
    gate.changed_.wait(lock, [&] { return !gate.alone_ && gate.alone_waiting_ == 0; });
    ++gate.beside_;
}

OwnErrors::Shared::~Shared() {
    {
        const std::lock_guard lock(gate.mutex_);
        --gate.beside_;
    }
    gate.changed_.notify_all();
}

OwnErrors::Alone::Alone(OwnErrors& g) : gate(g) {
    std::unique_lock lock(gate.mutex_);
    ++gate.alone_waiting_;
    gate.changed_.wait(lock, [&] { return !gate.alone_ && gate.beside_ == 0; });
    --gate.alone_waiting_;
    gate.alone_ = true;
}

OwnErrors::Alone::~Alone() {
    {
        const std::lock_guard lock(gate.mutex_);
        gate.alone_ = false;
    }
    gate.changed_.notify_all();
}

namespace {

// The encoders that hold a whole picture at once (the JPEG rewrite): eight pictures of the
// largest size the exports make. With fewer, the copies of a ZIP wait for each other's
// rewrites; more make it no faster (bench/README.md).
constexpr std::size_t ENCODER_MEMORY = 8 * 2048 * 2048 * 3;
// libvips threads for one of the last photos of a run. Its decoding and encoding run on one
// thread anyway, but the resize between them splits: two make the exports faster than one,
// more than two no faster than two (bench/README.md).
constexpr int MOST_THREADS = 2;

std::size_t bytes_per_sample(VipsBandFormat format) {
    return vips_format_sizeof(format);
}

}  // namespace

unsigned usable_cores() {
    // GLib counts the cores of the process's affinity mask, on Windows too.
    return std::max(1u, g_get_num_processors());
}

Batch::Batch(std::size_t count, std::size_t memory)
    : count_(count), cores_(usable_cores()), photos_(memory), encoders_(ENCODER_MEMORY) {}

int Batch::threads_for(std::size_t i) const {
    const std::size_t left = count_ > i ? count_ - i : 1;
    const auto share = static_cast<int>((cores_ + left - 1) / left);
    return std::clamp(share, 1, MOST_THREADS);
}

Batch::Place::Place(Batch* batch, const Photo& photo, std::size_t bytes)
    : batch_(batch), image_(photo.image) {
    if (batch_ == nullptr) {
        return;
    }
    share_ = batch_->photos_.take(bytes);
    const std::lock_guard lock(batch_->mutex_);
    batch_->watched_.insert(image_.get_image());
    if (batch_->interrupted_) {
        vips_image_set_kill(image_.get_image(), TRUE);
    }
}

Batch::Place::~Place() {
    if (batch_ != nullptr) {
        const std::lock_guard lock(batch_->mutex_);
        batch_->watched_.erase(batch_->watched_.find(image_.get_image()));
    }
}

void Batch::interrupt() {
    {
        const std::lock_guard lock(mutex_);
        interrupted_ = true;
        for (VipsImage* image : watched_) {
            vips_image_set_kill(image, TRUE);
        }
    }
    photos_.close();
    encoders_.close();
}

std::size_t memory_while_computed(const Photo& photo, bool whole_output) {
    const auto& image = photo.image;
    const auto width = static_cast<std::size_t>(image.width());
    const auto height = static_cast<std::size_t>(image.height());
    const auto bands = static_cast<std::size_t>(image.bands());
    // Alpha is resized premultiplied, in floating point.
    const std::size_t sample = image.has_alpha() ? 4 : bytes_per_sample(image.format());
    // libvips's caches of the decoded rows and the rows its operations work on: some 600 rows of
    // the decoded width, as measured (bench/README.md).
    std::size_t bytes = 600 * width * bands * sample;
    const std::string loader =
        image.get_typeof(VIPS_META_LOADER) != 0 ? image.get_string(VIPS_META_LOADER) : "";
    const bool progressive =
        image.get_typeof("interlaced") != 0 && image.get_int("interlaced") != 0;
    if (loader == "jpegload" && progressive) {
        // libjpeg keeps every coefficient of a progressive JPEG, at the size it is stored in
        // whatever it is decoded at: two bytes each, with chroma at a quarter as cameras write it.
        bytes += static_cast<std::size_t>(photo.stored.width) *
                 static_cast<std::size_t>(photo.stored.height) * (bands >= 3 ? 3 : 2);
    } else if (loader != "jpegload" && loader != "pngload" && loader != "tiffload") {
        // WebP, HEIF and the like are decoded whole, and copied once more.
        bytes += 2 * width * height * std::max<std::size_t>(bands, 4) * sample;
    }
    const auto out = photo.fitted;
    const std::size_t picture =
        static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * bands * sample;
    if (photo.orientation != 1 && photo.orientation != 2) {
        bytes += picture;  // the turn works on a copy in memory
    }
    if (whole_output) {
        bytes += 2 * picture;
    }
    return bytes;
}

BatchPhoto::BatchPhoto(Batch* batch, std::size_t index, const std::filesystem::path& src,
                       const Fit& fit, Truncated truncated, bool whole_output)
    : photo(open_photo(src, fit, truncated, batch != nullptr ? batch->threads_for(index) : 0)),
      place(batch, photo, memory_while_computed(photo, whole_output)) {}

Encoded optimize_jpeg(Batch* batch, const Encoded& baseline, Size size, bool progressive) {
    MemoryBudget::Share share;
    if (batch != nullptr) {
        share = batch->encoders_.take(jpeg_rewrite_memory(size));
    }
    return optimize_jpeg(baseline, progressive);
}

}  // namespace parvelo::imaging
