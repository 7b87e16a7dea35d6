// SPDX-License-Identifier: MIT
#pragma once
// The cloud side of the sharing workflows: links, expiry, deletion of a recorded share.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "graph_client/drive.h"
#include "workflows/share_history.h"

namespace parvelo {

// "edit" for the second rights entry ("Bearbeiten"), "view" for any other.
std::string link_type_for_index(int rights_index);
// None for the first expiry entry ("Kein"); now (UTC) plus 7 days for the second ("7 Tage") and
// 30 days for any other ("30 Tage"), to the second, with a trailing "Z".
std::optional<std::string> expiration_for_index(int expiry_index,
                                                std::chrono::system_clock::time_point now);
// Local time to the second without zone: 2024-03-05T09:05:12.
std::string local_iso_seconds(std::chrono::system_clock::time_point t);

// The first anonymous link of the wanted type in a permission list, whatever its expiry; none
// when there is none.
std::optional<graph::CreatedLink> existing_link(const std::vector<graph::Permission>& permissions,
                                                const std::string& link_type);
// Reuses the first anonymous link of the wanted type on the item, whatever its expiry;
// otherwise creates one.
graph::CreatedLink create_link(graph::Drive& drive, const std::string& item_id,
                               const std::string& link_type,
                               const std::optional<std::string>& expiration_iso);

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

  private:
    graph::Drive& drive_;
};

// How long a deletion waits for the drive to stop finding the deleted item.
inline constexpr std::chrono::seconds DELETION_WAIT{30};

// Removes one recorded share: its anonymous links and the item in the cloud (then waits up to
// 30 s for the drive to stop finding it), the local folder (silently, as far as it goes) and
// the record in `history`. Throws on the first failure of a request or of the record; a first
// look-up that neither finds the item nor is told it is gone is such a failure. Before any request,
// the drive path must name one folder directly under the share area (share_folder_drive_path), and
// a share recorded for another drive than the signed-in one is refused after asking only for the
// drive's id; either leaves everything as it was. A Cancelled from the wait's sleep ends the wait
// as its deadline would; the share is then done all the same, and the result is true, so that the
// caller handles no further share.
bool delete_recorded_share(graph::Drive& drive, const ShareHistory& history,
                           const std::filesystem::path& onedrive, std::int64_t rec_id,
                           const std::string& drive_path,
                           const std::optional<std::string>& drive_id);

// A checked row of the share list: its record's number as the list shows it, its path, and the
// drive its record names (none for records made before drives were recorded).
struct ShareToDelete {
    std::string id_text;
    std::string drive_path;
    std::optional<std::string> drive_id = std::nullopt;
};

// What the deletion of several shares tells its caller, in order.
struct DeletionSteps {
    // Share k of n (counted from 1) is about to be deleted.
    std::function<void(std::size_t k, std::size_t n)> starting;
    // shares[i] is gone, and "Gelöscht: {path}" is about to be logged.
    std::function<void(std::size_t i)> deleted;
    std::function<void(const std::string&)> log;
};

// Deletes the shares one after another in the given order with delete_recorded_share. A share
// that fails is logged as "Löschen fehlgeschlagen ({path}): {reason}" and the next follows. A
// cancel during a share's wait finishes that share and then throws Cancelled: the shares after
// it are left as they are.
void delete_shares(graph::Drive& drive, const ShareHistory& history,
                   const std::filesystem::path& onedrive, const std::vector<ShareToDelete>& shares,
                   const DeletionSteps& steps);

}  // namespace parvelo
