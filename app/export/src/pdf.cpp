// "Bilder.pdf": one A4 page per photo, written page by page with cairo.
#include <cairo-pdf.h>
#include <cairo.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/ordered.h"
#include "export/detail.h"
#include "export/export.h"

namespace fs = std::filesystem;

namespace parvelo::exporting {

namespace detail {

PageImage make_page_image(const fs::path& src) {
    // RGB first, then the fit: the page never carries alpha, so it is dropped before shrinking.
    const auto image = open_fitted(src, true);
    PageImage page;
    page.width = image.width();
    page.height = image.height();
    void* jpeg = nullptr;
    image.write_to_buffer(".jpg", &jpeg, &page.jpeg_size,
                          vips::VImage::option()
                              ->set("Q", JPEG_QUALITY)
                              ->set("optimize_coding", true)
                              ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON)
                              ->set("strip", true));
    page.jpeg.reset(static_cast<unsigned char*>(jpeg));
    return page;
}

}  // namespace detail

namespace {

using detail::PageImage;

constexpr double MM = 72.0 / 25.4;
constexpr double A4_SHORT = 210 * MM;
constexpr double A4_LONG = 297 * MM;
constexpr double MARGIN = 10 * MM;

struct SurfaceDestroy {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;
struct ContextDestroy {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using ContextPtr = std::unique_ptr<cairo_t, ContextDestroy>;
struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

cairo_status_t write_to_file(void* closure, const unsigned char* data, unsigned int length) {
    auto* file = static_cast<std::FILE*>(closure);
    return std::fwrite(data, 1, length, file) == length ? CAIRO_STATUS_SUCCESS
                                                        : CAIRO_STATUS_WRITE_ERROR;
}

void check(cairo_status_t status, const std::string& what) {
    if (status != CAIRO_STATUS_SUCCESS) {
        throw std::runtime_error(what + ": " + cairo_status_to_string(status));
    }
}

// The PDF being written under a temporary name beside the target; pages go to the file as
// they are added, so memory does not grow with the page count.
class PdfWriter {
  public:
    explicit PdfWriter(const fs::path& target)
        : target_(target),
          temp_(detail::create_unique_file(target.parent_path(), ".Bilder.pdf.")),
          remove_temp_(temp_) {
        file_.reset(std::fopen(temp_.c_str(), "wb"));
        if (!file_) {
            throw std::runtime_error(detail::utf8_name(target_) + " kann nicht geschrieben werden");
        }
        surface_.reset(
            cairo_pdf_surface_create_for_stream(write_to_file, file_.get(), A4_SHORT, A4_LONG));
        check(cairo_surface_status(surface_.get()), "PDF");
        context_.reset(cairo_create(surface_.get()));
        check(cairo_status(context_.get()), "PDF");
    }

    void add_page(PageImage& page) {
        // A4 in the photo's orientation; the photo fitted into the margins and centred.
        const bool landscape = page.width > page.height;
        const double pw = landscape ? A4_LONG : A4_SHORT;
        const double ph = landscape ? A4_SHORT : A4_LONG;
        cairo_pdf_surface_set_size(surface_.get(), pw, ph);
        const double scale =
            std::min((pw - 2 * MARGIN) / page.width, (ph - 2 * MARGIN) / page.height);
        const double x = (pw - page.width * scale) / 2;
        const double y = (ph - page.height * scale) / 2;

        const auto image = image_surface(page);
        cairo_t* cr = context_.get();
        cairo_save(cr);
        cairo_translate(cr, x, y);
        cairo_scale(cr, scale, scale);
        cairo_set_source_surface(cr, image.get(), 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_show_page(cr);
        check(cairo_status(cr), "PDF-Seite");
        check(cairo_surface_status(surface_.get()), "PDF-Seite");
    }

    // Finishes the file and puts it in place of the target.
    void commit() {
        context_.reset();
        cairo_surface_finish(surface_.get());
        check(cairo_surface_status(surface_.get()), detail::utf8_name(target_));
        surface_.reset();
        if (std::fflush(file_.get()) != 0 || ::fsync(fileno(file_.get())) != 0 ||
            std::fclose(file_.release()) != 0) {
            throw std::runtime_error(detail::utf8_name(target_) + " kann nicht geschrieben werden");
        }
        fs::rename(temp_, target_);
        remove_temp_.release();
    }

  private:
    static SurfacePtr image_surface(PageImage& page) {
        // The surface only gives the image its size: with JPEG data attached, the PDF embeds
        // those bytes as they are (DCTDecode) and never reads or re-encodes the pixels, so
        // they are not copied in; the zero-filled buffer is never touched.
        SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, page.width, page.height));
        check(cairo_surface_status(surface.get()), "Seitenbild");
        check(cairo_surface_set_mime_data(surface.get(), CAIRO_MIME_TYPE_JPEG, page.jpeg.get(),
                                          page.jpeg_size, g_free, page.jpeg.get()),
              "Seitenbild");
        (void)page.jpeg.release();  // owned by the surface now
        return surface;
    }

    fs::path target_;
    fs::path temp_;
    detail::FileRemover remove_temp_;
    FilePtr file_;
    SurfacePtr surface_;
    ContextPtr context_;
};

}  // namespace

std::optional<fs::path> export_pdf(const fs::path& folder, const Log& log, unsigned workers) {
    if (workers == 0) {
        workers = detail::default_workers();
    }
    const auto sources = source_photos(folder);
    const auto target = folder / "Bilder.pdf";
    std::unique_ptr<PdfWriter> writer;  // opened with the first page that is kept

    const detail::OneThreadPerPhoto threads;
    // Each page image made ahead of the writer holds up to 12 MB; the window bounds them.
    const auto attempt = [&](std::size_t i) {
        try {
            return detail::make_page_image(sources[i]);
        } catch (const std::exception& e) {
            PageImage failed;
            failed.error = detail::error_text(e);
            return failed;
        }
    };
    run_ordered<PageImage>(
        sources.size(), workers, workers, attempt, [&](std::size_t i, PageImage&& page) {
            if (page.error && workers > 1) {
                // libvips keeps one error text for the whole process, so a photo that failed
                // beside others may carry their text too; redone here, the text is its own.
                vips_error_clear();
                page = attempt(i);
            }
            if (page.error) {
                vips_error_clear();
                log("Übersprungen: " + detail::utf8_name(sources[i]) + " (" + *page.error + ")");
                return;
            }
            if (!writer) {
                writer = std::make_unique<PdfWriter>(target);
            }
            writer->add_page(page);
            detail::return_free_memory();
        });

    if (!writer) {
        log("Keine Bilder für PDF gefunden.");
        return std::nullopt;
    }
    writer->commit();
    return target;
}

}  // namespace parvelo::exporting
