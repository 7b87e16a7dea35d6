#include "imaging/imaging.h"

#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "base/parallel.h"

namespace parvelo::imaging {

namespace {

constexpr double PREVIEW_MAX_SIDE = 1600.0;
constexpr int PREVIEW_QUALITY = 70;
constexpr int PREVIEW_EFFORT = 6;

// libvips takes UTF-8 file names on every platform; path::string() would go through the ANSI
// code page on Windows.
std::string utf8(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return {text.begin(), text.end()};
}

int orientation_of(const vips::VImage& image) {
    if (image.get_typeof(VIPS_META_ORIENTATION) == 0) {
        return 1;
    }
    const int orientation = image.get_int(VIPS_META_ORIENTATION);
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

// Orientations 5 to 8 turn the stored image by a quarter, so width and height swap.
bool swaps_sides(int orientation) {
    return orientation >= 5;
}

// A sequentially read image can only be turned or flipped vertically once it is in memory: the
// turned image asks for the source's rows out of order.
vips::VImage upright(vips::VImage image) {
    const int orientation = orientation_of(image);
    if (orientation == 1) {
        return image;
    }
    if (orientation != 2) {
        image = image.copy_memory();
    }
    return image.autorot();
}

// The VError of the C++ binding copies libvips's error buffer but leaves it filled, so the
// next failure's text would start with this one's.
template <typename Fn>
auto with_clean_errors(Fn&& fn) {
    try {
        return fn();
    } catch (const vips::VError&) {
        vips_error_clear();
        throw;
    }
}

// Paths of two photos whose previews land in the same file compare equal. Windows file names
// ignore case (only ASCII is folded here, which covers camera and phone names).
std::u8string preview_key(const std::filesystem::path& preview) {
    std::u8string key = preview.lexically_normal().u8string();
#ifdef _WIN32
    for (auto& c : key) {
        if (c >= u8'A' && c <= u8'Z') {
            c = static_cast<char8_t>(c - u8'A' + u8'a');
        }
    }
#endif
    return key;
}

vips::VImage shrunk_to(vips::VImage image, int width, int height) {
    if (image.width() == width && image.height() == height) {
        return image;
    }
    const auto format = image.format();
    // Resampling colour and alpha separately would bleed the colour of transparent pixels.
    const bool alpha = image.has_alpha();
    if (alpha) {
        image = image.premultiply();
    }
    image = image.resize(static_cast<double>(width) / image.width(),
                         vips::VImage::option()
                             ->set("vscale", static_cast<double>(height) / image.height())
                             ->set("kernel", VIPS_KERNEL_LANCZOS3));
    if (alpha) {
        image = image.unpremultiply().cast(format);
    }
    if (image.width() != width || image.height() != height) {
        throw std::runtime_error("resize gave " + std::to_string(image.width()) + " x " +
                                 std::to_string(image.height()) + " instead of " +
                                 std::to_string(width) + " x " + std::to_string(height));
    }
    return image;
}

// Opens the photo for a preview of width × height (in stored orientation), letting the JPEG
// decoder drop resolution by a power of two as long as the decoded size stays at least that.
vips::VImage open_for_preview(const std::string& file, int width, int height,
                              const vips::VImage& header) {
    int shrink = 1;
    if (header.get_typeof(VIPS_META_LOADER) != 0 &&
        std::string(header.get_string(VIPS_META_LOADER)) == "jpegload") {
        for (const int factor : {8, 4, 2}) {
            if (header.width() / factor >= width && header.height() / factor >= height) {
                shrink = factor;
                break;
            }
        }
    }
    if (shrink == 1) {
        return header;
    }
    return vips::VImage::new_from_file(
        file.c_str(),
        vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("shrink", shrink));
}

// libvips's thread count per image is process-wide; previews set it for their own run only.
class ScopedVipsConcurrency {
  public:
    explicit ScopedVipsConcurrency(unsigned threads) : previous_(vips_concurrency_get()) {
        vips_concurrency_set(static_cast<int>(threads));
    }
    ~ScopedVipsConcurrency() { vips_concurrency_set(previous_); }
    ScopedVipsConcurrency(const ScopedVipsConcurrency&) = delete;
    ScopedVipsConcurrency& operator=(const ScopedVipsConcurrency&) = delete;

  private:
    int previous_;
};

}  // namespace

void startup(const char* argv0) {
    // libvips loads its optional loaders, the HEIF one among them, as modules here; when a
    // module is missing the formats it reads simply fail to open later.
    if (VIPS_INIT(argv0 ? argv0 : "parvelo") != 0) {
        vips_error_clear();
    }
    // The operation cache would keep decoded photos and open files after their use, and would
    // answer a second open of a file that has changed since with the old image.
    vips_cache_set_max(0);
}

void shutdown() {
    vips_shutdown();
}

bool heif_available() {
    return vips_type_find("VipsOperation", "heifload") != 0;
}

std::optional<Size> preview_size(int w, int h) {
    if (w <= 0 || h <= 0) {
        return std::nullopt;
    }
    const double scale = std::min(PREVIEW_MAX_SIDE / std::max(w, h), 1.0);
    if (scale >= 1.0) {
        return Size{w, h};
    }
    // Cut toward zero: 6240 × 0.2564102564102564 is 1599.9999999999998 and gives 1599.
    const Size size{static_cast<int>(std::trunc(w * scale)),
                    static_cast<int>(std::trunc(h * scale))};
    if (size.width == 0 || size.height == 0) {
        return std::nullopt;
    }
    return size;
}

std::filesystem::path preview_path(const std::filesystem::path& preview_dir,
                                   const std::filesystem::path& source) {
    // The stem ends at the last dot, unless that dot opens or closes the name.
    std::u8string stem = source.filename().u8string();
    const auto dot = stem.rfind(u8'.');
    if (dot != std::u8string::npos && dot != 0 && dot + 1 != stem.size()) {
        stem.erase(dot);
    }
    return preview_dir / std::filesystem::path(stem + u8".webp");
}

vips::VImage open_upright(const std::filesystem::path& src) {
    return with_clean_errors([&] {
        return upright(vips::VImage::new_from_file(
            utf8(src).c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)));
    });
}

void make_preview(const std::filesystem::path& src, const std::filesystem::path& dst) {
    auto temp = dst;
    temp += ".part";
    try {
        with_clean_errors([&] {
            const std::string file = utf8(src);
            const auto header = vips::VImage::new_from_file(
                file.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
            const int orientation = orientation_of(header);
            const bool swap = swaps_sides(orientation);
            const auto size = swap ? preview_size(header.height(), header.width())
                                   : preview_size(header.width(), header.height());
            if (!size) {
                throw std::runtime_error("image too narrow for a preview");
            }
            // Shrink first, in stored orientation, and turn only the small result.
            const int width = swap ? size->height : size->width;
            const int height = swap ? size->width : size->height;
            auto image = shrunk_to(open_for_preview(file, width, height, header), width, height);
            image = image.copy_memory().autorot();
            // Camera data does not belong in a preview; libvips writes a small EXIF block of its
            // own with orientation 1 in its place. The colour profile stays.
            for (const char* field :
                 {VIPS_META_EXIF_NAME, VIPS_META_XMP_NAME, VIPS_META_IPTC_NAME}) {
                image.remove(field);
            }
            // Written beside the preview and renamed over it, so a failed write neither leaves a
            // truncated preview nor destroys an earlier one.
            image.webpsave(
                utf8(temp).c_str(),
                vips::VImage::option()->set("Q", PREVIEW_QUALITY)->set("effort", PREVIEW_EFFORT));
        });
        std::filesystem::rename(temp, dst);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        throw;
    }
}

void render_previews(const std::vector<std::filesystem::path>& sources,
                     const std::filesystem::path& preview_dir, unsigned workers) {
    render_previews(sources, sources, preview_dir, workers);
}

void render_previews(const std::vector<std::filesystem::path>& sources,
                     const std::vector<std::filesystem::path>& names,
                     const std::filesystem::path& preview_dir, unsigned workers) {
    if (names.size() != sources.size()) {
        throw std::invalid_argument("render_previews: one name per photo");
    }
    std::filesystem::create_directories(preview_dir);

    // Photos that share a preview path form one group; done one after another, the last of
    // them that succeeds would leave its preview, so each group tries its photos from the last
    // one back and stops at the first success. Groups touch distinct files and run in parallel.
    struct Group {
        std::filesystem::path preview;
        std::vector<std::size_t> members;
    };
    std::vector<Group> groups;
    std::map<std::u8string, std::size_t> group_of;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        auto preview = preview_path(preview_dir, names[i]);
        const auto [it, added] = group_of.try_emplace(preview_key(preview), groups.size());
        if (added) {
            groups.push_back({std::move(preview), {}});
        }
        groups[it->second].members.push_back(i);
    }

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    if (workers == 0) {
        workers = cores;
    }
    const auto used = static_cast<unsigned>(std::min<std::size_t>(workers, groups.size()));
    // Decoding and WebP encoding run on one thread per photo anyway; libvips's own threads
    // per image would only multiply the buffers held at once. Share the cores out instead.
    const ScopedVipsConcurrency per_image(std::max(1u, cores / std::max(1u, used)));

    for_each_index(groups.size(), workers, [&](std::size_t g) {
        const auto& group = groups[g];
        for (auto it = group.members.rbegin(); it != group.members.rend(); ++it) {
            const auto& src = sources[*it];
            std::error_code error;
            if (!std::filesystem::is_regular_file(src, error)) {
                continue;
            }
            try {
                make_preview(src, group.preview);
                return;
            } catch (...) {
                // A photo that cannot be turned into a preview is skipped without a message.
            }
        }
    });
}

}  // namespace parvelo::imaging
