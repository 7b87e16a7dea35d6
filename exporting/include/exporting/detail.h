// SPDX-License-Identifier: MIT
#pragma once
// Pieces shared by the PDF and the ZIP export.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "exporting/export.h"
#include "imaging/pipeline.h"

namespace parvelo::exporting::detail {

// Case-folded code-point order of file names, as the sources and archive entries are sorted.
std::u32string sort_key(const std::string& name);
bool name_less(const std::string& a, const std::string& b);
// The name without its extension (see source_photos); every other dot stays.
std::string stem_of(const std::string& name);
// The file name as UTF-8 text, for log lines and archive entries.
std::string utf8_name(const std::filesystem::path& p);

// Every exported picture fits MAX_DIM × MAX_DIM, the shorter side rounded to the nearest pixel.
inline constexpr imaging::Fit EXPORT_FIT{MAX_DIM, imaging::Rounding::nearest};

// One PDF page image: its size and its pixels as JPEG, which the PDF embeds as it is.
struct PageImage {
    int width = 0;
    int height = 0;
    imaging::Encoded jpeg;
};
// The page image of a photo: RGB, fitted, upright; throws std::runtime_error with a German text
// of what failed. In a batch, as its photo `index`.
PageImage make_page_image(const std::filesystem::path& src, imaging::Batch* batch = nullptr,
                          std::size_t index = 0);
// Writes "Übersprungen: {file name} ({error text})" for a photo that was left out and counts it.
void report_skipped(const std::filesystem::path& src, const std::optional<std::string>& error,
                    const Log& log, ExportResult& result);

// Workers to use when the caller passes 0: one per core; EXPORT_MEMORY bounds how many photos
// are made at once.
unsigned default_workers();
// The memory the photos being made may hold between them (see imaging::Batch): a dozen phone
// photos at a time, which bounds the PDF's peak however many photos it has (bench/README.md).
inline constexpr std::size_t EXPORT_MEMORY = std::size_t{160} << 20;

// Hands memory freed by the worker threads back to the system (glibc keeps it per thread
// otherwise), so that the peak stays that of the photos in flight, not of the whole run. The
// writer calls it for each item it has written, and it gives back after every fourth: each page
// range given back is a call that stops every core of the run for a moment, and every fourth
// item saves most of those calls for a peak only a little higher, still far below that of memory
// never given back (bench/README.md).
class FreeMemory {
  public:
    void item_written();

  private:
    std::size_t written_ = 0;
};

}  // namespace parvelo::exporting::detail
