// SPDX-License-Identifier: MIT
#pragma once
// The share history as the window's actions use it: one file, readied at start-up, and kept
// apart while it cannot be used, so that no action writes to a file that failed its check.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/progress.h"
#include "workflows/log.h"

namespace parvelo::db {
struct ShareRecord;
}
namespace parvelo::graph {
class Drive;
}

namespace parvelo {

// A recorded share as the share list shows it; the list's actions work on its path.
struct ShareRow {
    std::int64_t id = 0;
    std::string path;       // the share folder's drive path
    std::string link;       // the link handed out
    std::string link_type;  // "view" or "edit"; empty in the oldest records
    std::string scope;      // "anonymous" or "organization"; empty in the oldest records
    // The drive (the Microsoft account's) that holds the share; none in records written before
    // the history knew it.
    std::optional<std::string> drive_id;
};

// What the cleanup tells its caller, each as it happens (any may be empty): of every record it
// has applied, in the history's order, and of the shares whose folder is no longer at its
// recorded path but still exists, which are also logged through `log`.
struct CleanupSteps {
    // The share's folder is gone: its record is dropped.
    std::function<void(std::int64_t rec_id)> dropped;
    // A record that named no drive is the signed-in drive's from now on.
    std::function<void(std::int64_t rec_id, const std::string& drive_id)> drive_recorded;
    // Renamed (or moved) within the share area: the record names the new path from now on.
    std::function<void(std::int64_t rec_id, const std::string& now_at)> renamed;
    // Moved out of the share area: the record stays as it is, and its deletion revokes the
    // links only.
    std::function<void(std::int64_t rec_id, const std::string& now_at)> moved_out;
    Log log;
};

class ShareHistory {
  public:
    // The history file in the working folder.
    ShareHistory();
    explicit ShareHistory(std::filesystem::path file) : file_(std::move(file)) {}

    // Creates the table when missing and checks that the file takes a write. When it cannot be
    // used, the reason is kept and logged as "Verlauf nicht nutzbar: {reason}", once until the
    // file is usable again. True when it is usable.
    bool open(const Log& log);
    // Whether a check failed and no later one has passed.
    bool unusable() const { return unusable_.has_value(); }
    // Throws, with the kept reason, when the history is not usable.
    void require() const;

    // The records, newest first, with every column.
    std::vector<db::ShareRecord> records() const;
    // The records, newest first, as the share list shows them.
    std::vector<ShareRow> rows() const;
    // Records a share just published on the drive `drive_id`, stamped with the local time `at`,
    // with its link's permission id (empty when the drive gave none) and scope.
    void record(const std::string& item_id, const std::string& drive_path,
                const std::string& web_url, const std::string& link_type,
                const std::string& created_at, const std::string& drive_id,
                const std::string& permission_id = {},
                const std::string& scope = "anonymous") const;
    // Drops the record of a share that has been deleted.
    void forget(std::int64_t rec_id) const;
    // The history cleanup against the signed-in drive (db::cleanup_missing); then the records of
    // the shares found elsewhere follow them: "Freigabe umbenannt: {alt} → {neu}" for one within
    // the share area, "Freigabe liegt nicht mehr im Freigabe-Ordner: {alt} (jetzt {ort}); Löschen
    // entfernt nur ihre Links." for one moved out of it.
    // `progress` (may be null) counts the records applied.
    void clean_up(graph::Drive& drive, Progress* progress, const CleanupSteps& steps = {}) const;
    // Applies where shares are now (DrivePresence::now_at) to their records, as clean_up does.
    void follow(const std::map<std::string, std::string>& now_at, const CleanupSteps& steps) const;

    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
    std::optional<std::string> unusable_;
};

}  // namespace parvelo
