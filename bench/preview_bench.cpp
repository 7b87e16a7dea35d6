// SPDX-License-Identifier: MIT
// parvelo-bench previews SRC_DIR OUT_DIR [WORKERS]: the previews of the create action, timed.
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_names.h"
#include "base/utf8.h"
#include "bench.h"
#include "imaging/imaging.h"

namespace fs = std::filesystem;

namespace {}  // namespace

int bench_previews(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: parvelo-bench previews SRC_DIR OUT_DIR [WORKERS]\n");
        return 2;
    }
    try {
        const fs::path src_dir = argv[1];
        const fs::path out_dir = argv[2];
        const unsigned workers = argc == 4 ? static_cast<unsigned>(std::stoul(argv[3])) : 0;

        std::vector<fs::path> sources;
        for (const auto& entry : fs::directory_iterator(src_dir)) {
            if (entry.is_regular_file() && parvelo::has_supported_extension(entry.path())) {
                sources.push_back(entry.path());
            }
        }
        std::sort(sources.begin(), sources.end());

        const auto start = std::chrono::steady_clock::now();
        parvelo::imaging::render_previews(sources, out_dir, {.workers = workers});
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

        std::size_t written = 0;
        for (const auto& source : sources) {
            written += fs::is_regular_file(parvelo::imaging::preview_path(out_dir, source));
        }
        const double seconds = elapsed.count();
        std::printf("previews written: %zu of %zu\n", written, sources.size());
        std::printf("photos %zu  seconds %.3f  photos/s %.2f\n", sources.size(), seconds,
                    seconds > 0 ? static_cast<double>(sources.size()) / seconds : 0.0);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "parvelo-bench previews: %s\n", e.what());
        return 1;
    }
}
