// SPDX-License-Identifier: MIT
// parvelo-bench zip|pdf SHARE_DIR [WORKERS]: the exports of the share list, without the
// hand-off to the mail program, timed; the last line gives photos, seconds and peak memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "bench.h"
#include "exporting/export.h"

namespace fs = std::filesystem;

namespace {

// Runs one export as zip or PDF and prints its log, the file's size, the time taken and the peak
// memory. Both sub-commands end in run_export, which tells them apart by the kind's name alone.
// The exit status is 0 when a file was made, 1 when none was or an exception came, and 2 for a
// wrong number of arguments.
int run_export(const char* kind, int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: parvelo-bench %s SHARE_DIR [WORKERS]\n", kind);
        return 2;
    }
    try {
        const fs::path folder = argv[1];
        // Without the argument 0 is passed on. Text that does not start with a number makes stoul
        // throw, which ends in the catch below.
        const unsigned workers = argc == 3 ? static_cast<unsigned>(std::stoul(argv[2])) : 0;
        const bool pdf = std::string(kind) == "pdf";
        const parvelo::exporting::Log log = [&](const std::string& line) {
            std::printf("%s\n", line.c_str());
        };

        // Counted before the clock starts, so that this listing is not part of the measured time.
        const auto sources = parvelo::exporting::source_photos(folder).size();
        const auto start = std::chrono::steady_clock::now();
        const parvelo::imaging::RunOptions run{.workers = workers};
        const auto result = pdf ? parvelo::exporting::export_pdf(folder, log, run)
                                : parvelo::exporting::export_zip(folder, log, run);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        const auto& file = result.file;

        rusage usage{};
        // The peak is that of the whole process since its start, not of the export alone.
        getrusage(RUSAGE_SELF, &usage);
        const double peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
        const auto bytes = file ? fs::file_size(*file) : 0;
        if (file) {
            std::printf("%s: %ju bytes (%s MB)\n", file->string().c_str(),
                        static_cast<std::uintmax_t>(bytes),
                        parvelo::exporting::size_in_mb(bytes).c_str());
        }
        // Skipped photos do not count: 12 sources with 2 skipped are printed as 10.
        std::printf("photos %zu  seconds %.3f  peak_mb %.1f  bytes %ju\n", sources - result.skipped,
                    elapsed.count(), peak_mb, static_cast<std::uintmax_t>(bytes));
        return file ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "parvelo-bench %s: %s\n", kind, e.what());
        return 1;
    }
}

}  // namespace

int bench_zip(int argc, char** argv) {
    return run_export("zip", argc, argv);
}
int bench_pdf(int argc, char** argv) {
    return run_export("pdf", argc, argv);
}
