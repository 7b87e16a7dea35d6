// SPDX-License-Identifier: MIT
#include "workflows/share_deletion.h"

#include <charconv>
#include <set>
#include <stdexcept>

#include "base/files.h"
#include "base/progress.h"
#include "workflows/paths.h"
#include "db/db.h"
#include "workflows/sharing.h"

namespace parvelo {

namespace {

// The share's record; an empty one when the history no longer holds it.
db::ShareRecord recorded(const ShareHistory& history, std::int64_t rec_id) {
    for (const db::ShareRecord& rec : history.records()) {
        if (rec.id == rec_id) {
            return rec;
        }
    }
    return {};
}

// The item by its id, wherever it is now; none when the drive says it is gone.
std::optional<graph::DriveItem> item_by_id(graph::Drive& drive, const std::string& item_id) {
    std::optional<graph::LookUpResult> result;
    drive.look_up_items({item_id}, [&](std::size_t, const graph::LookUpResult& r) { result = r; });
    if (!result || result->failure) {
        throw result && result->failure
            ? *result->failure
            : graph::Error("OneDrive gab keine Antwort zum Element (get_item_by_id)", 0);
    }
    const graph::PathLookup& answer = *result->answer;
    if (answer.outcome == graph::PathLookup::other) {
        throw std::runtime_error("OneDrive gab keine eindeutige Antwort zum Ordner (" +
                                 std::string("get_item_by_id, HTTP ") +
                                 std::to_string(answer.status) + ")");
    }
    return answer.item;
}

// The share's own links: the recorded one, and on a personal drive the folder's own anonymous
// and organization links from its listing.
std::vector<std::string> own_links(graph::Drive& drive, const std::string& item_id,
                                   const std::string& recorded) {
    std::vector<std::string> ids;
    if (!recorded.empty()) {
        ids.push_back(recorded);
    }
    if (!graph::is_personal_drive(drive.drive_type())) {
        return ids;
    }
    for (const graph::Permission& perm : drive.list_permissions(item_id)) {
        if (!perm.inherited && !perm.id.empty() &&
            (is_link_of_scope(perm, "anonymous") || is_link_of_scope(perm, "organization")) &&
            perm.id != recorded) {
            ids.push_back(perm.id);
        }
    }
    return ids;
}

}  // namespace

DeletedShare delete_recorded_share(graph::Drive& drive, const ShareHistory& history,
                                   const std::filesystem::path& onedrive, std::int64_t rec_id,
                                   const std::string& drive_path,
                                   const std::optional<std::string>& drive_id) {
    // A damaged or edited record must not make the drive delete "/Bilder" or anything else
    // outside the share area: the sync client would then delete it on the disk as well.
    const std::string share_path = share_folder_drive_path(drive_path);
    if (drive_id && *drive_id != drive.drive_id()) {
        throw std::runtime_error(
            "Freigabe gehört zu einem anderen Microsoft-Konto; bitte mit diesem anmelden "
            "(Laufwerk " +
            *drive_id + ", angemeldet: " + drive.drive_id() + ")");
    }
    DeletedShare done;
    const graph::PathLookup first = drive.look_up(share_path);
    if (first.outcome == graph::PathLookup::other) {
        throw std::runtime_error("OneDrive gab keine eindeutige Antwort zum Ordner (" +
                                 std::string("get_item_by_path, HTTP ") +
                                 std::to_string(first.status) + ")");
    }
    const db::ShareRecord rec = recorded(history, rec_id);
    std::optional<graph::DriveItem> item = first.item;
    std::string now_at = share_path;
    if (!item && !rec.item_id.empty()) {
        // Renamed or moved since: the item keeps its id.
        item = item_by_id(drive, rec.item_id);
        if (item) {
            now_at = item->path;
        }
    }
    // Where the share left the share area, its folder is the user's now: the links go, the
    // folder stays, in the cloud and on the disk.
    const bool ours = is_share_folder_path(now_at);
    if (item) {
        for (const std::string& id : own_links(drive, item->id, rec.permission_id.value_or(""))) {
            try {
                drive.delete_permission(item->id, id);
            } catch (const graph::Error& e) {
                // Refused or gone: the item's deletion below takes the item's own links with it.
                if (e.status() != 403 && e.status() != 404) {
                    throw;
                }
            }
        }
        if (ours) {
            drive.delete_item(item->id);
            // The drive may keep answering for the path a little while after the deletion.
            try {
                drive.wait_until_gone(now_at, DELETION_WAIT);
            } catch (const Cancelled&) {
                // The item is deleted: the wait ends as at its deadline, and the share is done.
                done.cancelled = true;
            }
        } else {
            done.left_at = now_at;
        }
    }

    if (ours) {
        try {
            files::remove_tree_ignoring_errors(ensure_rel_under_share(onedrive, now_at));
        } catch (const std::exception&) {
            // A local folder that is gone or not ours is no reason to keep the record.
        }
    }

    history.forget(rec_id);
    return done;
}

void delete_shares(graph::Drive& drive, const ShareHistory& history,
                   const std::filesystem::path& onedrive, const std::vector<ShareToDelete>& shares,
                   const DeletionSteps& steps) {
    for (std::size_t i = 0; i < shares.size(); ++i) {
        const ShareToDelete& share = shares[i];
        if (steps.starting) {
            steps.starting(i + 1, shares.size());
        }
        try {
            std::int64_t rec_id = 0;
            const char* first = share.id_text.data();
            const char* last = first + share.id_text.size();
            const auto [end, error] = std::from_chars(first, last, rec_id);
            if (share.id_text.empty() || error != std::errc() || end != last) {
                throw std::runtime_error("Ungültige Datensatz-ID („" + share.id_text + "“)");
            }
            const DeletedShare done = delete_recorded_share(drive, history, onedrive, rec_id,
                                                            share.drive_path, share.drive_id);
            if (steps.deleted) {
                steps.deleted(i);
            }
            steps.log("Gelöscht: " + share.drive_path);
            if (done.left_at) {
                steps.log(
                    "Links entfernt; der Ordner liegt nicht mehr im Freigabe-Ordner und "
                    "bleibt erhalten: " +
                    (done.left_at->empty() ? std::string("(Ort unbekannt)") : *done.left_at));
            }
            if (done.cancelled) {
                throw Cancelled{};
            }
        } catch (const std::exception& e) {
            steps.log("Löschen fehlgeschlagen (" + share.drive_path + "): " + e.what());
        }
    }
}

}  // namespace parvelo
