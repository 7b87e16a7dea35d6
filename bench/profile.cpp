// SPDX-License-Identifier: MIT
// parvelo-bench profile zip|pdf|previews DIR [WORKERS]: where the time of an export or of the
// previews goes. First every photo once on one thread, each step on its own and computed in
// full (decode with shrink-on-load, orientation, resize, encode, Deflate, writing), the same
// step functions the program uses; then the real run, with the time each photo took on its
// worker and on the writer thread, and the busy cores: CPU time ÷ wall time.
#include <sys/resource.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "base/utf8.h"
#include "bench.h"
#include "exporting/detail.h"
#include "exporting/export.h"
#include "imaging/imaging.h"

namespace fs = std::filesystem;
namespace imaging = parvelo::imaging;
namespace exporting = parvelo::exporting;

namespace {

using Clock = std::chrono::steady_clock;

// Times a real export or preview run, then takes its photos one by one through the single steps
// and prints both side by side. The run fills an OrderedTimes, and bench_profile joins its entries
// by index with the Steps that profile_photo returns for the same source. So the run has to come
// before the table, and both must see the photos in the same order. Steps are in milliseconds,
// while the run's times are multiplied by 1000 to match them. Wall and CPU time are read just
// before and after the run, which keeps the single steps out of the busy cores.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// User plus system time of all threads of the process together, so with several workers it can
// grow faster than the wall clock.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

enum class Kind { zip, pdf, previews };

// Times in milliseconds. A step that a kind does not take stays 0: deflate for previews, deflate
// and write for a PDF.
struct Steps {
    double decode = 0, orient = 0, resize = 0, encode = 0, deflate = 0, write = 0;
};

// libzip's Deflate of an entry: raw Deflate at its default level 9.
std::size_t deflate_bytes(const imaging::Encoded& data) {
    z_stream stream{};
    // The negative window size is what asks zlib for raw Deflate, without its header and checksum;
    // the 9 after it is the memory level.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    // The bound depends on the stream's settings, so it is asked after the init. With an output
    // buffer of that size, the one call with Z_FINISH can complete.
    std::vector<unsigned char> out(deflateBound(&stream, data.size));
    stream.next_in = data.bytes.get();
    stream.avail_in = static_cast<uInt>(data.size);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    const auto size = stream.total_out;
    deflateEnd(&stream);
    return size;
}

// One photo, step by step on this thread, each step's picture computed in full before the next.
Steps profile_photo(Kind kind, const fs::path& src, const fs::path& scratch) {
    Steps steps;
    const bool preview = kind == Kind::previews;
    auto start = Clock::now();
    // Previews and exports differ in two ways here: the size to fit into, and whether a truncated
    // file is still accepted or fails.
    const auto photo = imaging::open_photo(
        src, preview ? imaging::Fit{1600, imaging::Rounding::down} : exporting::detail::EXPORT_FIT,
        preview ? imaging::Truncated::accept : imaging::Truncated::fail, 1);
    // Only the PDF converts to RGB here, so its conversion counts as decode; the zip's JPEG
    // converts later, within encode.
    auto image = kind == Kind::pdf ? imaging::to_rgb8(photo.image) : photo.image;
    // libvips computes lazily: without the copy into memory, the decoding would run inside the
    // next step and be counted there. The copies after resize and upright are there for the same
    // reason.
    image = image.copy_memory();
    steps.decode = ms_since(start);

    start = Clock::now();
    // The picture is still as stored here and is turned only afterwards, so the target size has to
    // be the one for the stored orientation.
    image = imaging::resize_to(image, photo.fitted_as_stored()).copy_memory();
    steps.resize = ms_since(start);

    start = Clock::now();
    image = imaging::upright(image, photo.orientation).copy_memory();
    steps.orient = ms_since(start);

    start = Clock::now();
    imaging::Encoded encoded;
    if (kind == Kind::previews) {
        encoded = imaging::encode_webp(imaging::without_private_metadata(image), 70, 6);
    } else if (kind == Kind::pdf) {
        encoded = imaging::encode_jpeg(image, {.quality = exporting::JPEG_QUALITY, .strip = true});
    } else if (image.has_alpha()) {
        // JPEG has no alpha channel, so a picture with transparency goes into the zip as PNG.
        encoded = imaging::encode_png(imaging::without_private_metadata(image));
    } else {
        encoded = imaging::encode_jpeg(imaging::without_private_metadata(imaging::to_rgb8(image)),
                                       {.quality = exporting::JPEG_QUALITY, .progressive = true});
    }
    steps.encode = ms_since(start);

    if (kind == Kind::zip) {
        start = Clock::now();
        // The size is of no interest here, only the time it took.
        deflate_bytes(encoded);
        steps.deflate = ms_since(start);
    }
    if (kind != Kind::pdf) {
        start = Clock::now();
        // Each photo overwrites the same scratch file, so the folder never holds more than one
        // copy.
        imaging::write_file(scratch / "copy", encoded);
        steps.write = ms_since(start);
    }
    return steps;
}

}  // namespace

int bench_profile(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: parvelo-bench profile zip|pdf|previews DIR [WORKERS]\n");
        return 2;
    }
    try {
        const std::string name = argv[1];
        // A name other than zip and pdf becomes previews at first; the check below then turns away
        // what is not really called that. "jpg", for example, ends with status 2.
        const Kind kind = name == "zip" ? Kind::zip : name == "pdf" ? Kind::pdf : Kind::previews;
        if (kind == Kind::previews && name != "previews") {
            std::fprintf(stderr, "parvelo-bench profile: no such kind: %s\n", name.c_str());
            return 2;
        }
        const fs::path dir = argv[2];
        const unsigned workers = argc == 4 ? static_cast<unsigned>(std::stoul(argv[3])) : 0;
        const parvelo::files::TempFolder scratch("pvo_profile_");
        const auto sources =
            kind == Kind::previews ? photos_in(dir) : exporting::source_photos(dir);

        // The real run first, while nothing of the photos is in the page cache but their files.
        parvelo::OrderedTimes times;
        // The run writes its times through this pointer, so the object has to outlive it.
        const imaging::RunOptions run{.workers = workers, .times = &times};
        const exporting::Log log = [](const std::string& line) {
            std::printf("%s\n", line.c_str());
        };
        const double cpu_before = cpu_seconds();
        const auto start = Clock::now();
        if (kind == Kind::previews) {
            imaging::render_previews(sources, scratch.path() / "preview", run);
        } else if (kind == Kind::pdf) {
            exporting::export_pdf(dir, log, run);
        } else {
            exporting::export_zip(dir, log, run);
        }
        const double wall = ms_since(start) / 1000;
        const double cpu = cpu_seconds() - cpu_before;

        std::printf("%-24s %8s %8s %8s %8s %8s %8s | %8s %8s\n", "photo (ms)", "decode", "orient",
                    "resize", "encode", "deflate", "write", "run:make", "run:write");
        Steps total;
        double make_total = 0, write_total = 0;
        // The steps run on this thread alone, one photo after another, so their sums show work and
        // not elapsed time of the run.
        for (std::size_t i = 0; i < sources.size(); ++i) {
            Steps steps;
            try {
                steps = profile_photo(kind, sources[i], scratch.path());
            } catch (const std::exception& e) {
                // A photo that fails gets its message as its row and is left out of the totals,
                // its times from the run included, so that all columns add up the same photos.
                std::printf("%-24s %s\n", parvelo::to_utf8(sources[i].filename()).c_str(),
                            parvelo::one_line(e).c_str());
                continue;
            }
            // Seconds to milliseconds: 0.25 s is shown as 250.0.
            const double make = times.make[i] * 1000, write = times.write[i] * 1000;
            std::printf("%-24s %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f | %8.1f %8.1f\n",
                        parvelo::to_utf8(sources[i].filename()).c_str(), steps.decode, steps.orient,
                        steps.resize, steps.encode, steps.deflate, steps.write, make, write);
            total.decode += steps.decode;
            total.orient += steps.orient;
            total.resize += steps.resize;
            total.encode += steps.encode;
            total.deflate += steps.deflate;
            total.write += steps.write;
            make_total += make;
            write_total += write;
        }
        std::printf("%-24s %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f | %8.1f %8.1f\n", "total",
                    total.decode, total.orient, total.resize, total.encode, total.deflate,
                    total.write, make_total, write_total);
        // CPU time over wall time: 6 s of CPU in 2 s of wall time are 3.00 busy cores. The number
        // after "of" counts hardware threads, not the workers asked for, and may be 0 where the
        // system does not tell.
        std::printf(
            "run: wall %.3f s, cpu %.3f s, busy cores %.2f of %u; writer's finish %.1f ms\n", wall,
            cpu, cpu / wall, std::thread::hardware_concurrency(), times.finish * 1000);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "parvelo-bench profile: %s\n", e.what());
        return 1;
    }
}
