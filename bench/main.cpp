// SPDX-License-Identifier: MIT
// parvelo-bench: runs the image and export paths and the share list's load without a window.
#include <cstdio>
#include <cstring>

#include "bench.h"
#include "imaging/imaging.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: parvelo-bench previews SRC_DIR OUT_DIR [WORKERS]\n"
                 "       parvelo-bench zip SHARE_DIR\n"
                 "       parvelo-bench pdf SHARE_DIR\n"
                 "       parvelo-bench profile zip|pdf|previews DIR [WORKERS]\n"
                 "       parvelo-bench share-list RECORDS DELAY_MS [RUNS] [--sequential]\n");
    return 2;
}

// Keeps libvips started for exactly the length of one command.
struct VipsSession {
    explicit VipsSession(const char* argv0) { parvelo::imaging::startup(argv0); }
    ~VipsSession() { parvelo::imaging::shutdown(); }
    VipsSession(const VipsSession&) = delete;
    VipsSession& operator=(const VipsSession&) = delete;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return usage();
    }
    const VipsSession vips(argv[0]);
    // The sub-command sees its own arguments from argv[0] = its name on.
    const char* command = argv[1];
    if (std::strcmp(command, "previews") == 0) {
        return bench_previews(argc - 1, argv + 1);
    }
    if (std::strcmp(command, "zip") == 0) {
        return bench_zip(argc - 1, argv + 1);
    }
    if (std::strcmp(command, "pdf") == 0) {
        return bench_pdf(argc - 1, argv + 1);
    }
    if (std::strcmp(command, "share-list") == 0) {
        return bench_share_list(argc - 1, argv + 1);
    }
    if (std::strcmp(command, "profile") == 0) {
        return bench_profile(argc - 1, argv + 1);
    }
    return usage();
}
