// SPDX-License-Identifier: MIT
#include <libheif/heif.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "heif.h"

namespace parvelo::imaging::detail {
namespace {

// Turns a HEIF file into a packed 8-bit RGB or RGBA libvips picture. open_heif probes the first
// bytes, reads the whole file into memory and goes from context to primary image to decoded
// pixels, each held by a unique_ptr with one of these deleters. When parsing or decoding fails,
// left_to_libvips decides between returning none and throwing through fail. Pixels and ICC profile
// are copied into the result, so nothing of libheif outlives the call.
struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};

// The pictures that libvips decodes itself: those compressed with a codec this libheif lacks.
bool left_to_libvips(const heif_error& error) {
    return error.code == heif_error_Unsupported_feature ||
           error.code == heif_error_Unsupported_filetype;
}

[[noreturn]] void fail(const heif_error& error) {
    throw vips::VError(std::string("libheif: ") + error.message);
}

std::vector<std::uint8_t> read_all(const std::filesystem::path& src) {
    // Through the path, not a narrow name: Windows names with umlauts stay intact.
    std::ifstream in(src, std::ios::binary);
    if (!in) {
        throw vips::VError("Datei kann nicht geöffnet werden");
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::optional<vips::VImage> open_heif(const std::filesystem::path& src) {
    std::ifstream probe(src, std::ios::binary);
    std::uint8_t start[12] = {};
    // A file that cannot be opened or has fewer than 12 bytes fails this read and also gives none.
    // Only a definite "no" ends here; an uncertain or unsupported type goes on to the real parse.
    if (!probe.read(reinterpret_cast<char*>(start), sizeof start) ||
        heif_check_filetype(start, sizeof start) == heif_filetype_no) {
        return std::nullopt;
    }
    probe.close();

    // The context reads these bytes in place, so they must outlive it: declared first, they are
    // destroyed last.
    const auto data = read_all(src);
    const std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    heif_error error = heif_context_read_from_memory_without_copy(context.get(), data.data(),
                                                                  data.size(), nullptr);
    if (error.code != heif_error_Ok) {
        if (left_to_libvips(error)) {
            return std::nullopt;
        }
        fail(error);
    }
    heif_image_handle* raw_handle = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &raw_handle);
    // Owned before the error is checked, so a throw below still releases it; a null handle is
    // never passed to the deleter.
    const std::unique_ptr<heif_image_handle, HandleRelease> handle(raw_handle);
    if (error.code != heif_error_Ok) {
        fail(error);
    }
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    heif_image* raw_image = nullptr;
    // The default options apply the file's rotation and mirroring.
    error = heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                              alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                              nullptr);
    const std::unique_ptr<heif_image, ImageRelease> image(raw_image);
    if (error.code != heif_error_Ok) {
        if (left_to_libvips(error)) {
            return std::nullopt;
        }
        fail(error);
    }

    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    // Checked before the sizes are cast to size_t, where a negative one would become huge.
    if (plane == nullptr || width <= 0 || height <= 0) {
        throw vips::VError("libheif: kein Bild im Ergebnis");
    }
    // libheif pads its rows; libvips wants them packed.
    const int bands = alpha ? 4 : 3;
    const auto row = static_cast<std::size_t>(width) * bands;
    std::vector<std::uint8_t> pixels(row * static_cast<std::size_t>(height));
    // For example, at width 4000 with 3 bands a row is 12000 bytes; with a stride of 12032, row 2
    // is copied from offset 24064 to offset 24000.
    for (int y = 0; y < height; ++y) {
        std::memcpy(pixels.data() + row * static_cast<std::size_t>(y),
                    plane + static_cast<std::ptrdiff_t>(stride) * y, row);
    }
    // Copied, because `pixels` is gone when the function returns.
    VipsImage* decoded = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width,
                                                         height, bands, VIPS_FORMAT_UCHAR);
    if (decoded == nullptr) {
        throw vips::VError();
    }
    // STEAL hands over the one reference, so `out` frees the picture.
    vips::VImage out(decoded, vips::STEAL);
    out.set(VIPS_META_LOADER, "heifload");
    // The colour profile goes with the pixels, as libvips's loader keeps it.
    const auto profile = heif_image_handle_get_color_profile_type(handle.get());
    // Only these two types hold ICC data. A profile that is empty or cannot be read leaves the
    // picture without one instead of failing the photo.
    if (profile == heif_color_profile_type_prof || profile == heif_color_profile_type_rICC) {
        std::vector<std::uint8_t> icc(heif_image_handle_get_raw_color_profile_size(handle.get()));
        if (!icc.empty() &&
            heif_image_handle_get_raw_color_profile(handle.get(), icc.data()).code ==
                heif_error_Ok) {
            vips_image_set_blob_copy(out.get_image(), VIPS_META_ICC_NAME, icc.data(), icc.size());
        }
    }
    return out;
}

}  // namespace parvelo::imaging::detail
