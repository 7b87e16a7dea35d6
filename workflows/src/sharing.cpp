// SPDX-License-Identifier: MIT
#include "workflows/sharing.h"

#include <charconv>
#include <set>
#include <stdexcept>

#include "base/files.h"
#include "base/progress.h"
#include "db/db.h"
#include "workflows/paths.h"
#include "workflows/time_text.h"

namespace parvelo {

std::string link_type_for_index(int rights_index) {
    return rights_index == 1 ? "edit" : "view";
}

std::optional<std::string> expiration_for_index(int expiry_index,
                                                std::chrono::system_clock::time_point now) {
    if (expiry_index == 0) {
        return std::nullopt;
    }
    const int days = expiry_index == 1 ? 7 : 30;
    return time_text(now + std::chrono::days(days), "%Y-%m-%dT%H:%M:%SZ", true);
}

std::string local_iso_seconds(std::chrono::system_clock::time_point t) {
    return time_text(t, "%Y-%m-%dT%H:%M:%S", false);
}

std::optional<graph::CreatedLink> existing_link(const std::vector<graph::Permission>& permissions,
                                                const std::string& link_type) {
    for (const graph::Permission& perm : permissions) {
        if (perm.link && perm.link->scope == "anonymous" && perm.link->type == link_type) {
            return graph::CreatedLink{perm.link->web_url};
        }
    }
    return std::nullopt;
}

graph::CreatedLink create_link(graph::Drive& drive, const std::string& item_id,
                               const std::string& link_type,
                               const std::optional<std::string>& expiration_iso) {
    if (auto link = existing_link(drive.list_permissions(item_id), link_type)) {
        return *link;
    }
    return drive.create_link(item_id, link_type, expiration_iso);
}

std::string DrivePresence::drive_id() {
    return drive_.drive_id();
}

namespace {

db::Presence presence_of(const graph::PathLookup& answer) {
    switch (answer.outcome) {
        case graph::PathLookup::found:
            return db::Presence::present;
        case graph::PathLookup::not_found:
            return db::Presence::absent;
        case graph::PathLookup::other:
            break;
    }
    return db::Presence::unknown;
}

}  // namespace

db::Presence DrivePresence::presence(const std::string& drive_path) {
    return presence_of(drive_.look_up(drive_path));
}

void DrivePresence::presence_all(const std::vector<std::string>& drive_paths,
                                 const Answered& answered) {
    drive_.look_up_all(drive_paths, [&](std::size_t i, const graph::LookUpResult& result) {
        // A failed look-up gives no verdict, as a failing presence() does.
        answered(i, result.answer ? presence_of(*result.answer) : db::Presence::unknown);
    });
}

void DrivePresence::presence_of_shares(const std::vector<Share>& shares, const Answered& answered) {
    std::vector<std::size_t> in_area;
    std::vector<std::string> names;  // of the shares in_area
    std::vector<std::size_t> by_path;
    for (std::size_t i = 0; i < shares.size(); ++i) {
        try {
            const std::string path = share_folder_drive_path(shares[i].drive_path);
            in_area.push_back(i);
            names.push_back(path.substr(path.rfind('/') + 1));
        } catch (const PathError&) {
            by_path.push_back(i);
        }
    }

    std::vector<std::size_t> by_id;
    if (!in_area.empty()) {
        std::optional<std::vector<graph::ChildItem>> listed;
        bool listing_failed = false;
        try {
            listed = drive_.list_children(SHARE_AREA_DRIVE_PATH);
        } catch (const std::exception&) {
            listing_failed = true;  // throttled past the bound, offline, refused: we do not know
        }
        std::set<std::string> ids;
        std::set<std::string> listed_names;
        for (const graph::ChildItem& child : listed.value_or(std::vector<graph::ChildItem>{})) {
            ids.insert(child.id);
            listed_names.insert(child.name);
        }
        for (std::size_t k = 0; k < in_area.size(); ++k) {
            const std::size_t i = in_area[k];
            if (listing_failed) {
                answered(i, db::Presence::unknown);
            } else if ((!shares[i].item_id.empty() && ids.count(shares[i].item_id) != 0) ||
                       listed_names.count(names[k]) != 0) {
                answered(i, db::Presence::present);
            } else if (!shares[i].item_id.empty()) {
                by_id.push_back(i);
            } else {
                by_path.push_back(i);
            }
        }
    }

    const auto verdicts = [&](const std::vector<std::size_t>& which) {
        return [&](std::size_t k, const graph::LookUpResult& result) {
            answered(which[k], result.answer ? presence_of(*result.answer) : db::Presence::unknown);
        };
    };
    if (!by_id.empty()) {
        std::vector<std::string> ids;
        for (const std::size_t i : by_id) {
            ids.push_back(shares[i].item_id);
        }
        drive_.look_up_items(ids, verdicts(by_id));
    }
    if (!by_path.empty()) {
        std::vector<std::string> paths;
        for (const std::size_t i : by_path) {
            paths.push_back(shares[i].drive_path);
        }
        drive_.look_up_all(paths, verdicts(by_path));
    }
}

bool delete_recorded_share(graph::Drive& drive, const ShareHistory& history,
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
    bool cancelled = false;
    const graph::PathLookup first = drive.look_up(share_path);
    if (first.outcome == graph::PathLookup::other) {
        throw std::runtime_error("OneDrive gab keine eindeutige Antwort zum Ordner (" +
                                 std::string("get_item_by_path, HTTP ") +
                                 std::to_string(first.status) + ")");
    }
    if (const auto& item = first.item) {
        for (const graph::Permission& perm : drive.list_permissions(item->id)) {
            if (perm.link && perm.link->scope == "anonymous" && !perm.id.empty()) {
                drive.delete_permission(item->id, perm.id);
            }
        }
        drive.delete_item(item->id);

        // The drive may keep answering for the path a little while after the deletion.
        try {
            drive.wait_until_gone(share_path, DELETION_WAIT);
        } catch (const Cancelled&) {
            // The item is deleted: the wait ends as at its deadline, and the share is done.
            cancelled = true;
        }
    }

    try {
        files::remove_tree_ignoring_errors(ensure_rel_under_share(onedrive, drive_path));
    } catch (const std::exception&) {
        // A local folder that is gone or not ours is no reason to keep the record.
    }

    history.forget(rec_id);
    return cancelled;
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
            const bool cancelled = delete_recorded_share(drive, history, onedrive, rec_id,
                                                         share.drive_path, share.drive_id);
            if (steps.deleted) {
                steps.deleted(i);
            }
            steps.log("Gelöscht: " + share.drive_path);
            if (cancelled) {
                throw Cancelled{};
            }
        } catch (const std::exception& e) {
            steps.log("Löschen fehlgeschlagen (" + share.drive_path + "): " + e.what());
        }
    }
}

}  // namespace parvelo
