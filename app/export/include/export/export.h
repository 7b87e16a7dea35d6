#pragma once
// Export of a share folder to "Bilder.pdf" or "Bilder.zip" (no Qt).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace parvelo::exporting {

using Log = std::function<void(const std::string&)>;

inline constexpr std::uint64_t EMAIL_LIMIT_BYTES = 18ull * 1048576ull;
inline constexpr int MAX_DIM = 2048;
inline constexpr int JPEG_QUALITY = 80;

// Direct children of the folder with a supported extension, in case-folded code-point order.
std::vector<std::filesystem::path> source_photos(const std::filesystem::path& folder);

// Writes the compact copy of src as dst + ".png" (alpha) or dst + ".jpg"; returns its path.
std::filesystem::path compress_to(const std::filesystem::path& src,
                                  const std::filesystem::path& dst);

// Writes "Bilder.pdf" into the folder and returns its path; none (after logging
// "Keine Bilder für PDF gefunden.") when no photo could be used. Throws on other failures.
std::optional<std::filesystem::path> export_pdf(const std::filesystem::path& folder, const Log& log,
                                                unsigned workers = 0);
// Likewise "Bilder.zip" of compact copies, through a private temporary "pvo_zip_…" folder.
std::optional<std::filesystem::path> export_zip(const std::filesystem::path& folder, const Log& log,
                                                unsigned workers = 0);

// "18.2" for 19136512 bytes: MB with one decimal, ties to even.
std::string size_in_mb(std::uint64_t bytes);
// True, after logging the warning line, when the file is larger than EMAIL_LIMIT_BYTES.
bool maybe_warn_too_large(const std::filesystem::path& file_path, const Log& log);

}  // namespace parvelo::exporting
