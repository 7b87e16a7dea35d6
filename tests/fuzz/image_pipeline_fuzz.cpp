// SPDX-License-Identifier: MIT
// A photo file as the user may have it, damaged or not: the preview, the PDF page image and the
// ZIP's compact copy either come out at the sizes their rules give, decodable and upright, or
// fail with an exception that leaves nothing half-written behind.
#include <vips/vips8>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "exporting/detail.h"
#include "exporting/export.h"
#include "fuzz_check.h"
#include "imaging/imaging.h"
#include "test_support/temp_dir.h"

using namespace parvelo::fuzz;
namespace fs = std::filesystem;
namespace exporting = parvelo::exporting;
namespace imaging = parvelo::imaging;

namespace {

// Placed at the preview's destination before each attempt, so that a failure can be told from a
// write: after an exception the file must still hold exactly this text.
constexpr const char* OLD_PREVIEW = "an earlier preview";

// One folder for the whole process, made on the first call. Each input reuses the same names in
// it, so what one run leaves behind is seen by the next.
const parvelo::test_support::TempDir& work() {
    static const parvelo::test_support::TempDir dir{"parvelo-fuzz-"};
    return dir;
}

// The photo's name carries the extension its content suggests, as the user's files do; the
// loaders go by content anyway.
std::string extension_for(const std::string& bytes) {
    if (starts_with(bytes, "\x89PNG")) {
        return ".png";
    }
    if (starts_with(bytes, "RIFF")) {
        return ".webp";
    }
    if (starts_with(bytes, "II*") || starts_with(bytes, "MM")) {
        return ".tif";
    }
    // The tag sits after four other bytes, hence offset 4. The size test comes first because
    // compare throws when its start lies past the end, as it would for a 3-byte input.
    if (bytes.size() > 8 && bytes.compare(4, 4, "ftyp") == 0) {
        return ".heic";
    }
    return ".jpg";
}

// A file that cannot be opened reads as empty, so a deleted earlier preview also fails the
// comparison with OLD_PREVIEW.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Width and height after the EXIF turn, from the photo's header.
struct Upright {
    int width;
    int height;
};

// None means libvips could not open the photo, and then each of the three operations must throw.
// The reverse is not demanded: a readable header may precede damaged pixels, so a failure is
// accepted there too.
std::optional<Upright> upright_size(const fs::path& src) {
    try {
        const auto header = vips::VImage::new_from_file(
            src.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        int orientation = 1;
        // get_int throws when the field is absent, so its presence is tested first; a photo
        // without the tag counts as orientation 1, upright.
        if (header.get_typeof(VIPS_META_ORIENTATION) != 0) {
            orientation = header.get_int(VIPS_META_ORIENTATION);
        }
        // Orientations 5 to 8 include a quarter turn: a 64 × 48 photo tagged 6 is 48 × 64 once
        // upright, while one tagged 3 stays 64 × 48.
        const bool swap = orientation >= 5 && orientation <= 8;
        return swap ? Upright{header.height(), header.width()}
                    : Upright{header.width(), header.height()};
    } catch (const vips::VError&) {
        // libvips gathers its messages in one buffer for the whole process; without clearing, this
        // input's text would turn up in later errors.
        vips_error_clear();
        return std::nullopt;
    }
}

// Called outside the callers' try blocks, so an output that libvips cannot open ends the run with
// an uncaught exception.
void check_decodes(const fs::path& file, const char* loader, int width, int height) {
    const auto image = vips::VImage::new_from_file(file.c_str());
    check(std::string(image.get_string(VIPS_META_LOADER)) == loader, "written in another format",
          image.get_string(VIPS_META_LOADER));
    check(image.width() == width && image.height() == height, "written at another size");
    check(image.get_typeof(VIPS_META_ORIENTATION) == 0 || image.get_int(VIPS_META_ORIENTATION) == 1,
          "written with an orientation still to apply");
}

void check_preview(const fs::path& src, const std::optional<Upright>& upright) {
    const fs::path dst = work() / "preview" / "photo.webp";
    fs::create_directories(dst.parent_path());
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // make_preview starts.
    std::ofstream(dst, std::ios::binary) << OLD_PREVIEW;
    try {
        imaging::make_preview(src, dst);
    } catch (const std::exception&) {
        vips_error_clear();
        check(read_file(dst) == OLD_PREVIEW, "a failed preview touched the earlier one");
        // concat appends to the whole name, giving "photo.webp.part", and changes its path in
        // place, hence the copy of dst.
        check(!fs::exists(fs::path(dst).concat(".part")), "a failed preview left its part file");
        return;
    }
    check(upright.has_value(), "a preview of a photo whose header cannot be read");
    const auto size = imaging::preview_size(upright->width, upright->height);
    // check does not return on failure, so size may be dereferenced below.
    check(size.has_value(), "a preview of a photo too narrow for one");
    check_decodes(dst, "webpload", size->width, size->height);
}

void check_page_image(const fs::path& src, const std::optional<Upright>& upright) {
    exporting::detail::PageImage page;
    try {
        page = exporting::detail::make_page_image(src);
    } catch (const std::exception&) {
        vips_error_clear();
        return;
    }
    check(upright.has_value(), "a page image of a photo whose header cannot be read");
    const auto fit =
        imaging::fitted_size({upright->width, upright->height}, exporting::detail::EXPORT_FIT);
    check(fit && page.width == fit->width && page.height == fit->height,
          "page image at another size");
    // libvips reads from these bytes without copying them, so page has to outlive jpeg.
    const auto jpeg = vips::VImage::new_from_buffer(page.jpeg.bytes.get(), page.jpeg.size, "");
    check(std::string(jpeg.get_string(VIPS_META_LOADER)) == "jpegload_buffer",
          "page image is no JPEG");
    check(jpeg.width() == page.width && jpeg.height() == page.height && jpeg.bands() == 3,
          "page image's JPEG differs from its size");
}

void check_compact_copy(const fs::path& src, const std::optional<Upright>& upright) {
    const fs::path base = work() / "copy";
    fs::path copy;
    try {
        copy = exporting::compress_to(src, base);
    } catch (const std::exception&) {
        vips_error_clear();
        // After an exception copy was never assigned, so both possible names are looked for.
        for (const char* ext : {".jpg", ".png"}) {
            check(!fs::exists(fs::path(base).concat(ext)), "a failed copy left a file behind");
        }
        return;
    }
    check(upright.has_value(), "a copy of a photo whose header cannot be read");
    const auto fit =
        imaging::fitted_size({upright->width, upright->height}, exporting::detail::EXPORT_FIT);
    check(fit.has_value(), "a copy of a photo without a fit");
    const bool png = copy.extension() == ".png";
    check(png || copy.extension() == ".jpg", "copy with an unexpected extension", copy.c_str());
    check_decodes(copy, png ? "pngload" : "jpegload", fit->width, fit->height);
    // A copy left here would look like a failed copy's leftover on a later input.
    fs::remove(copy);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** argv) {
    imaging::startup((*argv)[0]);
    // One thread per photo, as the exports run it; the fuzzer's runs stay deterministic.
    vips_concurrency_set(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes = text_of(data, size);
    const fs::path src = work() / ("photo" + extension_for(bytes));
    std::ofstream(src, std::ios::binary | std::ios::trunc) << bytes;

    // Measured once from the source, apart from the code under test, and used as the yardstick for
    // all three outputs.
    const auto upright = upright_size(src);
    check_preview(src, upright);
    check_page_image(src, upright);
    check_compact_copy(src, upright);
    fs::remove(src);
    return 0;
}
