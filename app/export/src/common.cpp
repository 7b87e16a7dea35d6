// Source selection, the fit rule, the size rule and small helpers of both exports.
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "base/file_names.h"
#include "base/utf8.h"
#include "export/detail.h"
#include "export/export.h"

namespace fs = std::filesystem;

namespace parvelo::exporting {

namespace {}  // namespace

namespace detail {

std::u32string sort_key(const std::string& name) {
    // Each code point goes through GLib's simple lowercase mapping, which is the same in every
    // locale and maps Ä to ä. Bytes that are not valid UTF-8 become U+DC80..U+DCFF, the way
    // Python's surrogateescape keeps them, so such names still sort and never throw.
    std::u32string key;
    key.reserve(name.size());
    const char* p = name.data();
    const char* const end = p + name.size();
    while (p < end) {
        const gunichar c = g_utf8_get_char_validated(p, end - p);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            key.push_back(0xDC00 + static_cast<unsigned char>(*p));
            ++p;
            continue;
        }
        key.push_back(g_unichar_tolower(c));
        p = g_utf8_next_char(p);
    }
    return key;
}

bool name_less(const std::string& a, const std::string& b) {
    const auto ka = sort_key(a);
    const auto kb = sort_key(b);
    if (ka != kb) {
        return ka < kb;
    }
    // Names that differ only in case still get one fixed order.
    return a < b;
}

std::string stem_of(const std::string& name) {
    return parvelo::stem_of(from_utf8(name));
}

}  // namespace detail

std::vector<fs::path> source_photos(const fs::path& folder) {
    std::vector<std::pair<std::string, fs::path>> named;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::error_code ec;
        if (!entry.is_regular_file(ec)) {
            continue;
        }
        if (has_supported_extension(entry.path())) {
            named.emplace_back(detail::utf8_name(entry.path()), entry.path());
        }
    }
    std::sort(named.begin(), named.end(),
              [](const auto& a, const auto& b) { return detail::name_less(a.first, b.first); });
    std::vector<fs::path> out;
    out.reserve(named.size());
    for (auto& [name, path] : named) {
        out.push_back(std::move(path));
    }
    return out;
}

std::string size_in_mb(std::uint64_t bytes) {
    // Integer arithmetic on the exact quotient bytes / 2^20, rounded to tenths, ties to even.
    constexpr std::uint64_t mib = 1048576;
    const std::uint64_t whole = bytes / mib;
    const std::uint64_t frac10 = (bytes % mib) * 10;  // below 2^24, no overflow
    std::uint64_t tenths = whole * 10 + frac10 / mib;
    const std::uint64_t rest = frac10 % mib;
    if (rest > mib / 2 || (rest == mib / 2 && tenths % 2 == 1)) {
        ++tenths;
    }
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

bool maybe_warn_too_large(const fs::path& file_path, const Log& log) {
    const auto bytes = fs::file_size(file_path);
    if (bytes <= EMAIL_LIMIT_BYTES) {
        return false;
    }
    log(detail::utf8_name(file_path) + ": " + size_in_mb(bytes) +
        " MB > 18 MB. Empfehlung: nur Link senden.");
    return true;
}

namespace detail {

Size fit_size(int w, int h) {
    if (w <= MAX_DIM && h <= MAX_DIM) {
        return {w, h};
    }
    const auto shorter = [](int s, int l) {
        return std::max(1, static_cast<int>(std::lround(static_cast<double>(s) * MAX_DIM / l)));
    };
    if (w >= h) {
        return {MAX_DIM, shorter(h, w)};
    }
    return {shorter(w, h), MAX_DIM};
}

namespace {

// Resizes to exactly width × height; separate factors per axis give the rounded sides.
vips::VImage resize_to(const vips::VImage& image, int width, int height) {
    if (width == image.width() && height == image.height()) {
        return image;
    }
    const bool alpha = image.has_alpha();
    // Premultiplied shrinking keeps transparent pixels' colours out of their neighbours.
    auto out = alpha ? image.premultiply() : image;
    out = out.resize(static_cast<double>(width) / image.width(),
                     vips::VImage::option()
                         ->set("vscale", static_cast<double>(height) / image.height())
                         ->set("kernel", VIPS_KERNEL_LANCZOS3));
    if (alpha) {
        out = out.unpremultiply().cast(image.format());
    }
    return out;
}

int orientation_of(const vips::VImage& image) {
    if (image.get_typeof(VIPS_META_ORIENTATION) == 0) {
        return 1;
    }
    const int orientation = image.get_int(VIPS_META_ORIENTATION);
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

}  // namespace

vips::VImage open_fitted(const fs::path& src, bool rgb8) {
    const std::string file = path_to_utf8(src);
    // A photo cut short is an error, not a picture with a grey lower part.
    const auto options = [] {
        return vips::VImage::option()
            ->set("access", VIPS_ACCESS_SEQUENTIAL)
            ->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
    };
    auto image = vips::VImage::new_from_file(file.c_str(), options());
    // Shrunk in the stored orientation and turned afterwards: a turn needs the whole image in
    // memory, and the shrunk one is a quarter of a phone photo's size.
    const int orientation = orientation_of(image);
    const bool swap = orientation >= 5;  // a quarter turn swaps the sides
    const auto upright =
        swap ? fit_size(image.height(), image.width()) : fit_size(image.width(), image.height());
    const int width = swap ? upright.height : upright.width;
    const int height = swap ? upright.width : upright.height;
    // A large JPEG is decoded at a half, a quarter or an eighth of its size straight away, as
    // long as that still covers the target: far less work and memory for 48 MP photos.
    if (image.get_typeof(VIPS_META_LOADER) != 0 &&
        std::string(image.get_string(VIPS_META_LOADER)) == "jpegload") {
        for (const int shrink : {8, 4, 2}) {
            if (image.width() / shrink >= width && image.height() / shrink >= height) {
                image = vips::VImage::new_from_file(file.c_str(), options()->set("shrink", shrink));
                break;
            }
        }
    }
    if (rgb8) {
        image = to_rgb8(image);
    }
    image = resize_to(image, width, height);
    if (orientation != 1) {
        image = image.copy_memory().autorot();
    }
    return image;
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

std::string path_to_utf8(const fs::path& p) {
    const auto u8 = p.u8string();
    return {u8.begin(), u8.end()};
}

std::string utf8_name(const fs::path& p) {
    const auto u8 = p.filename().u8string();
    return {u8.begin(), u8.end()};
}

fs::path path_from_utf8(const std::string& name) {
    return fs::path(std::u8string(name.begin(), name.end()));
}

std::string error_text(const std::exception& e) {
    std::string text = e.what();
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text.empty() ? "unbekannter Fehler" : text;
}

unsigned default_workers() {
    // Each 12 MP photo in flight costs about 25 MB of decoder, turning and encoder buffers;
    // seven keep the export of any number of phone photos near 220 MB.
    return std::clamp(std::thread::hardware_concurrency(), 1u, 7u);
}

OneThreadPerPhoto::OneThreadPerPhoto() : saved_(vips_concurrency_get()) {
    vips_concurrency_set(1);
#ifdef __GLIBC__
    // glibc raises its mmap threshold after a large block is freed and from then on serves
    // photo-sized buffers from per-thread heaps that keep their memory; with several photos in
    // flight the peak then grows with the run. A fixed threshold returns every such buffer
    // to the system when it is freed.
    mallopt(M_MMAP_THRESHOLD, 2 * 1024 * 1024);
#endif
}

OneThreadPerPhoto::~OneThreadPerPhoto() {
    vips_concurrency_set(saved_);
}

void return_free_memory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

fs::path create_unique_file(const fs::path& folder, const std::string& prefix) {
    std::random_device device;
    std::mt19937_64 random(device());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto path = folder / (prefix + std::to_string(random() % 1000000000));
        // 0666 lets the umask decide, so the final file gets the usual permissions.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) {
            throw std::system_error(errno, std::generic_category(),
                                    "Datei kann nicht angelegt werden: " + path.string());
        }
    }
    throw std::runtime_error("Kein freier Dateiname in " + folder.string());
}

FileRemover::~FileRemover() {
    if (!path_.empty()) {
        std::error_code ec;
        fs::remove(path_, ec);
    }
}

}  // namespace detail
}  // namespace parvelo::exporting
