// SPDX-License-Identifier: MIT
#include "workflows/upload_watch.h"

#include <algorithm>
#include <system_error>

#include "base/file_names.h"
#include "base/files.h"
#include "base/utf8.h"
#include "graph/drive.h"

namespace parvelo {

namespace {

namespace fs = std::filesystem;

// "5 min", or "45 s" for a short one.
std::string duration_text(std::chrono::milliseconds d) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    // Seconds are kept up to 119; above that, adding 30 rounds to the nearest minute, so 150 s
    // becomes (150 + 30) / 60 = 3 min.
    if (seconds < 120) {
        return std::to_string(seconds) + " s";
    }
    return std::to_string((seconds + 30) / 60) + " min";
}

}  // namespace

std::chrono::milliseconds upload_patience(std::uintmax_t bytes) {
    constexpr std::uintmax_t mb = 1'000'000;
    // Rounds up to whole megabytes: 0 bytes give 0, 1 byte gives 1, and 2,500,000 bytes give 3, so
    // an empty upload gets just the base patience.
    const auto started_mb = static_cast<long long>((bytes + mb - 1) / mb);
    return UPLOAD_PATIENCE_BASE + UPLOAD_PATIENCE_PER_MB * started_mb;
}

// Takes a snapshot of the local folder: photos added later are not expected by check_upload, and
// the patience stays fixed.
UploadWatch watch_upload(const std::string& drive_folder, const fs::path& share_folder,
                         std::chrono::steady_clock::time_point now) {
    UploadWatch watch;
    watch.folder = drive_folder;
    watch.started = now;
    std::uintmax_t bytes = 0;
    std::error_code ec;
    for (const files::FolderEntry& entry : files::list_folder(share_folder, ec)) {
        const fs::path name = entry.path.filename();
        if (entry.kind != files::FolderEntry::Kind::file || !has_supported_extension(name) ||
            files::is_leftover_name(name)) {
            continue;
        }
        watch.photos.push_back(to_utf8(name));
        std::error_code size_ec;
        const auto size = fs::file_size(entry.path, size_ec);
        // A file whose size cannot be read adds no patience, but its name is already in the list
        // and is still waited for.
        bytes += size_ec ? 0 : size;
    }
    // check_upload uses a binary search on these names, which needs them sorted.
    std::sort(watch.photos.begin(), watch.photos.end());
    watch.patience = upload_patience(bytes);
    return watch;
}

UploadCheck check_upload(const UploadWatch& watch, graph::Drive& drive,
                         std::chrono::steady_clock::time_point now, const Log& log) {
    UploadCheck check;
    const std::size_t total = watch.photos.size();
    try {
        const auto children = drive.list_children(watch.folder);
        if (!children) {
            log("Upload nicht weiter verfolgt: der Ordner ist nicht mehr in OneDrive (" +
                watch.folder + ").");
            // A vanished folder and an exception both end the watch, so the caller gets a result
            // rather than a throw from the listing.
            check.over = true;
            return check;
        }
        for (const graph::ChildItem& child : *children) {
            // Counts just names from the snapshot; other items in the drive folder do not affect
            // the progress.
            if (std::binary_search(watch.photos.begin(), watch.photos.end(), child.name)) {
                ++check.present;
            }
        }
    } catch (const std::exception& e) {
        log(std::string("Upload nicht weiter verfolgt: ") + e.what());
        check.over = true;
        return check;
    }
    // Completion is tested before the timeout, so photos that arrive late still count as success.
    // With no photos, 0 >= 0 ends the watch at once.
    if (check.present >= total) {
        log("Upload fertig: alle " + std::to_string(total) + " Fotos sind in OneDrive.");
        check.over = true;
    } else if (now - watch.started >= watch.patience) {
        // This branch is reached only with present below total, so the unsigned subtraction cannot
        // wrap.
        log("Upload nicht fertig: " + std::to_string(total - check.present) + " von " +
            std::to_string(total) + " Fotos fehlen nach " + duration_text(watch.patience) +
            " noch in OneDrive (der Sync-Client lädt sie weiter hoch; OneDrive-Client prüfen).");
        check.over = true;
    }
    return check;
}

}  // namespace parvelo
