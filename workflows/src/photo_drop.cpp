// SPDX-License-Identifier: MIT
#include "workflows/photo_drop.h"

#include <algorithm>
#include <set>
#include <string>

#include "base/files.h"
#include "workflows/paths.h"

namespace parvelo {

namespace fs = std::filesystem;

namespace {

// The files directly inside a folder, by name; sub-folders are not entered.
std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const files::FolderEntry& entry : files::list_folder(folder, ec)) {
        std::error_code type_error;
        // The error-code overload does not throw: an entry whose type cannot be read counts as no
        // regular file and is skipped, while a link to a file counts as one.
        if (fs::is_regular_file(entry.path, type_error)) {
            files.push_back(entry.path);
        }
    }
    // The entries share one parent, so comparing the bare names is enough. The comparison goes by
    // character value, so "B.jpg" comes before "a.jpg".
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    return files;
}

}  // namespace

// Works in two passes: dropped folders are expanded in place, keeping the drop order, then
// photos_in_root resolves and filters the candidates. With an empty `onedrive` nothing is added;
// one that cannot be resolved throws PathError.
std::vector<fs::path> dropped_photos(const fs::path& onedrive, const std::vector<fs::path>& dropped,
                                     const std::vector<fs::path>& listed) {
    std::vector<fs::path> candidates;
    for (const auto& item : dropped) {
        std::error_code ec;
        // An item that is missing or unreadable gets a status that is neither directory nor
        // regular file, so it falls through both branches.
        const auto status = fs::status(item, ec);
        if (fs::is_directory(status)) {
            const auto files = files_in(item);
            candidates.insert(candidates.end(), files.begin(), files.end());
        } else if (fs::is_regular_file(status)) {
            candidates.push_back(item);
        }
    }
    // The list holds canonical paths, so the same photo has the same text there.
    std::set<std::string> seen;
    for (const auto& photo : listed) {
        seen.insert(native_text(photo));
    }
    std::vector<fs::path> added;
    for (auto& photo : photos_in_root(onedrive, candidates)) {
        // photos_in_root has already removed repeats among the candidates, so this insert fails
        // just for photos that are in `listed`.
        if (seen.insert(native_text(photo)).second) {
            added.push_back(std::move(photo));
        }
    }
    return added;
}

}  // namespace parvelo
