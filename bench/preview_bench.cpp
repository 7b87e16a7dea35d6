// SPDX-License-Identifier: MIT
// parvelo-bench previews SRC_DIR OUT_DIR [WORKERS]: the previews of the create action, timed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <vector>

#include "base/file_names.h"
#include "bench.h"
#include "imaging/imaging.h"

namespace fs = std::filesystem;

// Looks at the folder itself, not at its subfolders. A folder that cannot be read makes the
// iterator throw, which the caller has to catch.
std::vector<fs::path> photos_in(const fs::path& dir) {
    std::vector<fs::path> photos;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file() && parvelo::has_supported_extension(entry.path())) {
            photos.push_back(entry.path());
        }
    }
    // The iterator's order is unspecified; sorting gives repeated runs the same sequence of
    // photos.
    std::sort(photos.begin(), photos.end());
    return photos;
}

int bench_previews(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: parvelo-bench previews SRC_DIR OUT_DIR [WORKERS]\n");
        return 2;
    }
    try {
        const fs::path src_dir = argv[1];
        const fs::path out_dir = argv[2];
        // As in the exports, 0 stands for a worker count that was not given.
        const unsigned workers = argc == 4 ? static_cast<unsigned>(std::stoul(argv[3])) : 0;

        // Listing and sorting happen before the clock starts, so the time covers the rendering
        // alone.
        const auto sources = photos_in(src_dir);

        const auto start = std::chrono::steady_clock::now();
        parvelo::imaging::render_previews(sources, out_dir, {.workers = workers});
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

        std::size_t written = 0;
        for (const auto& source : sources) {
            // Success is read from the disk: each source whose preview path holds a regular file
            // adds 1.
            written += fs::is_regular_file(parvelo::imaging::preview_path(out_dir, source));
        }
        const double seconds = elapsed.count();
        std::printf("previews written: %zu of %zu\n", written, sources.size());
        // The rate is taken over all sources, not over the previews written: 30 sources in 4
        // seconds print 7.50. A missing preview shows in the line above and leaves the status at
        // 0.
        std::printf("photos %zu  seconds %.3f  photos/s %.2f\n", sources.size(), seconds,
                    seconds > 0 ? static_cast<double>(sources.size()) / seconds : 0.0);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "parvelo-bench previews: %s\n", e.what());
        return 1;
    }
}
