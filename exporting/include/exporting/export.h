// SPDX-License-Identifier: MIT
#pragma once
// Export of a share folder to "Bilder.pdf" or "Bilder.zip" (no Qt).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imaging/imaging.h"

namespace parvelo::exporting {

using Log = std::function<void(const std::string&)>;

inline constexpr std::uint64_t EMAIL_LIMIT_BYTES = 18ull * 1048576ull;
inline constexpr int MAX_DIM = 2048;
inline constexpr int JPEG_QUALITY = 80;

// What an export made.
struct ExportResult {
    // "Bilder.pdf" or "Bilder.zip"; none when no photo could be used.
    std::optional<std::filesystem::path> file;
    // Photos left out, each with its "Übersprungen: …" line.
    std::size_t skipped = 0;
};

// Direct children of the folder with a supported extension, in case-folded code-point order.
std::vector<std::filesystem::path> source_photos(const std::filesystem::path& folder);

// Writes the compact copy of src as dst + ".png" (alpha) or dst + ".jpg"; returns its path.
// Throws std::runtime_error with a German text of what failed. In an export's batch, as its
// photo `index`: the batch's memory share and its cancel then reach the copy.
std::filesystem::path compress_to(const std::filesystem::path& src,
                                  const std::filesystem::path& dst, imaging::Batch* batch = nullptr,
                                  std::size_t index = 0);
using CompactCopy = std::function<std::filesystem::path(
    const std::filesystem::path&, const std::filesystem::path&, imaging::Batch*, std::size_t)>;

// Writes "Bilder.pdf" into the folder; no file (after logging "Keine Bilder für PDF gefunden.")
// when no photo could be used. Throws on other failures, and Cancelled from the progress's
// tick(); an earlier "Bilder.pdf" stays whole then.
ExportResult export_pdf(const std::filesystem::path& folder, const Log& log,
                        const imaging::RunOptions& run = {});
// Likewise "Bilder.zip" of compact copies, made by `compact_copy` (none: compress_to) in a
// private temporary "pvo_zip_…" folder that is gone again when the export ends.
ExportResult export_zip(const std::filesystem::path& folder, const Log& log,
                        const imaging::RunOptions& run = {}, const CompactCopy& compact_copy = {});

// "18.2" for 19136512 bytes: MB with one decimal, ties to even.
std::string size_in_mb(std::uint64_t bytes);
// True, after logging the warning line, when the file is larger than EMAIL_LIMIT_BYTES.
bool maybe_warn_too_large(const std::filesystem::path& file_path, const Log& log);

}  // namespace parvelo::exporting
