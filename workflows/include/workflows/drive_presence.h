// SPDX-License-Identifier: MIT
#pragma once
// The history cleanup's view of the drive, for the cleanup itself, its tests and the benchmark:
// it speaks both the history's and the drive client's types.
#include <map>
#include <string>
#include <vector>

#include "db/db.h"
#include "graph/drive.h"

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

}  // namespace parvelo
