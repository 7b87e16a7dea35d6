// SPDX-License-Identifier: MIT
// "Bilder.pdf": one A4 page per photo, written page by page with cairo.
#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/files.h"
#include "base/ordered.h"
#include "base/text.h"
#include "exporting/detail.h"
#include "exporting/export.h"

namespace fs = std::filesystem;

namespace parvelo::exporting {

namespace detail {

PageImage make_page_image(const fs::path& src, imaging::Batch* batch, std::size_t index) {
    PageImage page;
    imaging::Encoded baseline;
    {
        const imaging::BatchPhoto in(batch, index, src, EXPORT_FIT, imaging::Truncated::fail,
                                     false);
        const auto& photo = in.photo;
        // RGB first, then the fit: the page never carries alpha, so it is dropped before
        // shrinking.
        const auto image = imaging::upright(
            imaging::resize_to(imaging::to_rgb8(photo.image), photo.fitted_as_stored()),
            photo.orientation);
        page.width = image.width();
        page.height = image.height();
        // The page image carries no metadata at all: the PDF shows the pixels and nothing else.
        baseline = imaging::encode_baseline_jpeg(image, {.quality = JPEG_QUALITY, .strip = true});
    }
    // The photo's rows are given back before its JPEG is rewritten.
    page.jpeg = imaging::optimize_jpeg(batch, baseline, {page.width, page.height}, false);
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

// The PDF, written into a file beside the target that takes the target's place only once it is
// complete; pages go to the file as they are added, so memory does not grow with the page count.
class PdfWriter {
  public:
    explicit PdfWriter(const fs::path& target) : file_(target) {
        surface_.reset(cairo_pdf_surface_create_for_stream(write_to_file, this, A4_SHORT, A4_LONG));
        check(cairo_surface_status(surface_.get()));
        context_.reset(cairo_create(surface_.get()));
        check(cairo_status(context_.get()));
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
        check(cairo_status(cr));
        check(cairo_surface_status(surface_.get()));
    }

    // Writes the rest of the PDF into its temporary file.
    void finish() {
        context_.reset();
        cairo_surface_finish(surface_.get());
        check(cairo_surface_status(surface_.get()));
        surface_.reset();
    }
    // Flushes the finished file to the disk and puts it in place of the target.
    void commit() { file_.commit(); }

  private:
    // cairo's output goes into the file; a failure to write is kept for check() to report, since
    // no exception may pass through cairo.
    static cairo_status_t write_to_file(void* closure, const unsigned char* data,
                                        unsigned int length) {
        auto* self = static_cast<PdfWriter*>(closure);
        try {
            self->file_.write(data, length);
            return CAIRO_STATUS_SUCCESS;
        } catch (const std::exception& e) {
            if (!self->write_error_) {
                self->write_error_ = e.what();
            }
            return CAIRO_STATUS_WRITE_ERROR;
        }
    }

    void check(cairo_status_t status) const {
        if (status == CAIRO_STATUS_SUCCESS) {
            return;
        }
        throw std::runtime_error(
            detail::utf8_name(file_.target()) + " kann nicht geschrieben werden (" +
            (write_error_ ? *write_error_ : cairo_status_to_string(status)) + ")");
    }

    static SurfacePtr image_surface(PageImage& page) {
        // The surface only gives the image its size: with JPEG data attached, the PDF embeds
        // those bytes as they are (DCTDecode) and never reads or re-encodes the pixels, so
        // they are not copied in; the zero-filled buffer is never touched. One bit per pixel
        // keeps it small: cairo still copies it once per page, which at 32 bits per pixel
        // slowed the writer down on every page (bench/README.md).
        SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_A1, page.width, page.height));
        check_image(cairo_surface_status(surface.get()));
        check_image(cairo_surface_set_mime_data(surface.get(), CAIRO_MIME_TYPE_JPEG,
                                                page.jpeg.bytes.get(), page.jpeg.size, g_free,
                                                page.jpeg.bytes.get()));
        (void)page.jpeg.bytes.release();  // owned by the surface now
        return surface;
    }

    static void check_image(cairo_status_t status) {
        if (status != CAIRO_STATUS_SUCCESS) {
            throw std::runtime_error(std::string("Seitenbild kann nicht angelegt werden (") +
                                     cairo_status_to_string(status) + ")");
        }
    }

    files::ReplacingFile file_;
    std::optional<std::string> write_error_;
    SurfacePtr surface_;
    ContextPtr context_;
};

struct Page {
    PageImage page;
    std::optional<std::string> error;
};

}  // namespace

ExportResult export_pdf(const fs::path& folder, const Log& log, const imaging::RunOptions& run) {
    const unsigned workers = run.workers == 0 ? detail::default_workers() : run.workers;
    const auto sources = source_photos(folder);
    const auto target = folder / "Bilder.pdf";
    // What an export cut short by a crash left in the folder goes first.
    files::remove_leftovers(folder);
    // Opened with the first page that is kept; cairo writes the file on the writer thread.
    std::optional<PdfWriter> writer;
    imaging::OwnErrors gate;
    imaging::Batch batch(sources.size(), detail::EXPORT_MEMORY);
    detail::FreeMemory free_memory;
    ExportResult result;

    OrderedSteps<Page> steps;
    steps.make = [&](std::size_t i) {
        Page made;
        try {
            made.page = gate.run([&] { return detail::make_page_image(sources[i], &batch, i); });
        } catch (const std::exception& e) {
            made.error = one_line(e);
        }
        return made;
    };
    steps.write = [&](std::size_t, Page& made) {
        if (made.error) {
            return;
        }
        if (!writer) {
            writer.emplace(target);
        }
        writer->add_page(made.page);
        free_memory.item_written();
    };
    steps.finish = [&] {
        if (writer) {
            writer->finish();
        }
    };
    steps.report = [&](std::size_t i, Page&& made) {
        detail::report_skipped(sources[i], made.error, log, result);
    };
    steps.interrupt = [&] { batch.interrupt(); };
    // A page image waiting for the writer holds only its JPEG; the batch bounds the memory of
    // the photos being made.
    run_ordered(sources.size(), workers, 4 * std::size_t{workers}, run.progress, steps, run.times);

    if (!writer) {
        log("Keine Bilder für PDF gefunden.");
        return result;
    }
    // Only here, after the run's last chance to be cancelled: a cancelled export never takes
    // the place of an earlier Bilder.pdf.
    writer->commit();
    result.file = target;
    return result;
}

}  // namespace parvelo::exporting
