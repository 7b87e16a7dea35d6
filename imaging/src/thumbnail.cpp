// SPDX-License-Identifier: MIT
#include "imaging/thumbnail.h"

#include <vips/vips8>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/utf8.h"
#include "heif.h"

namespace parvelo::imaging {

namespace {

// The photo in the form the thumbnail hands out: 8-bit sRGB, with alpha only where it had one.
vips::VImage as_srgb8(vips::VImage image) {
    if (image.interpretation() != VIPS_INTERPRETATION_sRGB) {
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (image.format() != VIPS_FORMAT_UCHAR) {
        image = image.cast(VIPS_FORMAT_UCHAR);
    }
    const int bands = image.has_alpha() ? 4 : 3;
    if (image.bands() > bands) {
        image = image.extract_band(0, vips::VImage::option()->set("n", bands));
    }
    if (image.bands() != bands) {
        throw std::runtime_error("unexpected number of bands: " + std::to_string(image.bands()));
    }
    return image;
}

}  // namespace

Thumbnail make_thumbnail(const std::filesystem::path& photo, int max_side) {
    try {
        // vips_thumbnail picks the loader's shrink-on-load and applies the orientation tag.
        const auto options = [&] {
            return vips::VImage::option()->set("height", max_side)->set("size", VIPS_SIZE_DOWN);
        };
        const auto heif = detail::open_heif(photo);
        const auto image =
            as_srgb8(heif ? heif->thumbnail_image(max_side, options())
                          : vips::VImage::thumbnail(to_utf8(photo).c_str(), max_side, options()));
        std::size_t size = 0;
        const std::unique_ptr<void, decltype(&g_free)> memory(image.write_to_memory(&size),
                                                              &g_free);
        Thumbnail thumbnail{image.width(), image.height(), image.bands(), {}};
        thumbnail.pixels.resize(size);
        std::memcpy(thumbnail.pixels.data(), memory.get(), size);
        return thumbnail;
    } catch (const vips::VError& e) {
        // The binding copies libvips's error buffer but leaves it filled for the next failure.
        vips_error_clear();
        throw std::runtime_error(e.what());
    }
}

}  // namespace parvelo::imaging
