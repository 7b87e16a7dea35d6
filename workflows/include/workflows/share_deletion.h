// SPDX-License-Identifier: MIT
#pragma once
// The deletion of recorded shares: their own links, the item in the cloud, the local folder and
// the record.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "workflows/share_history.h"

namespace parvelo::graph {
class Drive;
}

namespace parvelo {

// How long a deletion waits for the drive to stop finding the deleted item.
inline constexpr std::chrono::seconds DELETION_WAIT{30};

// What became of a deleted share.
struct DeletedShare {
    // A Cancelled from the wait's sleep ended the wait; the share is done all the same.
    bool cancelled = false;
    // Where the share's folder is now, when it had been moved out of the share area: its links
    // were revoked and the record dropped, but the folder stays. Empty text when the drive did
    // not say where.
    std::optional<std::string> left_at = std::nullopt;
};

// Removes one recorded share: its own links and the item in the cloud (then waits up to 30 s for
// the drive to stop finding it), the local folder (silently, as far as it goes) and the record in
// `history`. The links revoked are the one the record names and, on a personal drive, the
// folder's own anonymous and organization links; a link the folder inherits from a folder above
// is never touched, and on a work or school drive, which does not mark inherited links, only the
// recorded one is revoked (the item's deletion takes its other own links with it). A revocation
// the drive refuses (403) or no longer finds (404) does not stop the deletion.
// Throws on the first other failure of a request or of the record; a first look-up that neither
// finds the item nor is told it is gone is such a failure. Before any request, the drive path
// must name one folder directly under the share area (share_folder_drive_path), and a share
// recorded for another drive than the signed-in one is refused after asking only for the drive's
// id; either leaves everything as it was. A Cancelled from the wait's sleep ends the wait as its
// deadline would; the share is then done all the same, and `cancelled` is true, so that the
// caller handles no further share.
DeletedShare delete_recorded_share(graph::Drive& drive, const ShareHistory& history,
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

// Deletes the shares one after another in the given order with delete_recorded_share; one whose
// folder had left the share area is also logged as "Links entfernt; der Ordner liegt nicht mehr
// im Freigabe-Ordner und bleibt erhalten: {path}". A share that fails is logged as "Löschen
// fehlgeschlagen ({path}): {reason}" and the next follows. A cancel during a share's wait finishes
// that share and then throws Cancelled: the shares after it are left as they are.
void delete_shares(graph::Drive& drive, const ShareHistory& history,
                   const std::filesystem::path& onedrive, const std::vector<ShareToDelete>& shares,
                   const DeletionSteps& steps);

}  // namespace parvelo
