// SPDX-License-Identifier: MIT
#include "workflows/share_preview.h"

#include "base/files.h"
#include "workflows/paths.h"

namespace parvelo {

namespace fs = std::filesystem;

std::optional<fs::path> first_preview(const fs::path& onedrive, const std::string& rel_path) {
    fs::path folder;
    try {
        folder = ensure_rel_under_share(onedrive, rel_path) / "preview";
    } catch (const PathError&) {
        return std::nullopt;  // no local folder: a share made elsewhere, or deleted here
    }
    std::optional<fs::path> first;
    std::error_code ec;
    for (const files::FolderEntry& entry : files::list_folder(folder, ec)) {
        std::error_code type_error;
        const fs::path& file = entry.path;
        // Previews being written carry ".webp.part" until they are complete.
        if (fs::is_regular_file(file, type_error) && extension_of(file.filename()) == ".webp" &&
            (!first || file.filename() < first->filename())) {
            first = file;
        }
    }
    return first;
}

}  // namespace parvelo
