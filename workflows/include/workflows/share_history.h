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

#include "db/db.h"
#include "graph/drive.h"
#include "workflows/log.h"

namespace parvelo {

// The history cleanup's view of the drive: only the drive's "not found" counts as absent;
// any other answer without an item leaves the verdict open, so the record stays.
class DrivePresence : public db::DriveLookup {
  public:
    explicit DrivePresence(graph::Drive& drive) : drive_(drive) {}
    std::string drive_id() override;
    db::Presence presence(const std::string& drive_path) override;
    // Several look-ups under way at once, over the client's connections.
    void presence_all(const std::vector<std::string>& drive_paths,
                      const Answered& answered) override;
    // The share area listed once (every page): a share whose item or folder name the listing
    // holds is present. One it lacks is looked up by its item id, since the item may have been
    // renamed or moved: found anywhere, it is present; "not found" makes it absent. A share
    // outside the share area, or without an item id, is looked up by its path. A listing that
    // fails leaves the shares it would have answered for unknown.
    void presence_of_shares(const std::vector<Share>& shares, const Answered& answered) override;
    // Where presence_of_shares found shares that were not at their recorded path, by item id:
    // the share area's listing under another name, or a look-up by id anywhere (empty text
    // when the drive did not say where).
    const std::map<std::string, std::string>& now_at() const { return now_at_; }

  private:
    graph::Drive& drive_;
    std::map<std::string, std::string> now_at_;
};

// What the cleanup tells of shares whose folder is no longer at its recorded path but still
// exists; each is also logged through `log` (may be empty).
struct Followed {
    // Renamed (or moved) within the share area: the record names the new path from now on.
    std::function<void(std::int64_t rec_id, const std::string& now_at)> renamed;
    // Moved out of the share area: the record stays as it is, and its deletion revokes the
    // links only.
    std::function<void(std::int64_t rec_id, const std::string& now_at)> moved_out;
    Log log;
};

class ShareHistory {
  public:
    explicit ShareHistory(std::filesystem::path file = db::DB_PATH) : file_(std::move(file)) {}

    // Creates the table when missing and checks that the file takes a write. When it cannot be
    // used, the reason is kept and logged as "Verlauf nicht nutzbar: {reason}", once until the
    // file is usable again. True when it is usable.
    bool open(const Log& log);
    // Whether a check failed and no later one has passed.
    bool unusable() const { return unusable_.has_value(); }
    // Throws, with the kept reason, when the history is not usable.
    void require() const;

    // The records, newest first.
    std::vector<db::ShareRecord> records() const;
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
    void clean_up(graph::Drive& drive, Progress* progress, const db::CleanupReport& report,
                  const Followed& followed = {}) const;
    // Applies where shares are now (DrivePresence::now_at) to their records, as clean_up does.
    void follow(const std::map<std::string, std::string>& now_at, const Followed& followed) const;

    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
    std::optional<std::string> unusable_;
};

}  // namespace parvelo
