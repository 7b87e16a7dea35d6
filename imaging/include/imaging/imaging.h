// SPDX-License-Identifier: MIT
#pragma once
// libvips for the whole program, and the previews of a share folder (no Qt). The pipeline
// behind them, with libvips's own types, is in pipeline.h.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/files.h"
#include "base/ordered.h"
#include "base/progress.h"
#include "imaging/size.h"

namespace parvelo::imaging {

class Batch;  // pipeline.h: the photos of one run made at once

// Starts libvips once per process; HEIF decoding is used when its loader is present.
void startup(const char* argv0);
void shutdown();
bool heif_available();

// How a long step over many photos runs.
struct RunOptions {
    // Counts the photos in their order and ticks while the step runs; may be null.
    Progress* progress = nullptr;
    // Photos made at once; 0: one per core.
    unsigned workers = 0;
    // Gets the time each photo took, when given (the benchmark's profile).
    OrderedTimes* times = nullptr;
};

// The preview size of a photo of w × h (after the EXIF turn), none when a side would be 0.
std::optional<Size> preview_size(int w, int h);

// "{stem}.webp" in preview_dir, the stem being the file name without its last extension.
std::filesystem::path preview_path(const std::filesystem::path& preview_dir,
                                   const std::filesystem::path& source);

// Writes one WebP preview (Lanczos, quality 70, effort 6); throws on failure and leaves an
// existing preview untouched then. In a batch, as its photo `index`.
void make_preview(const std::filesystem::path& src, const std::filesystem::path& dst,
                  Batch* batch = nullptr, std::size_t index = 0);

// The previews that render_previews could not write. A photo that cannot be read, turned or
// encoded is no failure here: it simply gets no preview.
struct PreviewReport {
    // Preview files to be made (photos that share one count once).
    std::size_t previews = 0;
    // Previews missing because their file could not be written (a full disk, say).
    std::size_t unwritten = 0;
    // The first of those failures in list order; set whenever unwritten is not 0.
    std::optional<files::WriteError> first_failure;
};

// Makes "{stem}.webp" in preview_dir for every source, several at once. Per-photo failures are
// skipped; the result equals doing it one after another in list order. Throws when
// preview_dir cannot be created, and Cancelled from the progress's tick().
PreviewReport render_previews(const std::vector<std::filesystem::path>& sources,
                              const std::filesystem::path& preview_dir, const RunOptions& run = {});
// The same, for photos that carry other names in their share folder: the preview of
// sources[i] is named after names[i] (same length as sources).
PreviewReport render_previews(const std::vector<std::filesystem::path>& sources,
                              const std::vector<std::filesystem::path>& names,
                              const std::filesystem::path& preview_dir, const RunOptions& run = {});

}  // namespace parvelo::imaging
