// SPDX-License-Identifier: MIT
#include "workflows/share_history.h"

#include <map>
#include <set>
#include <stdexcept>

#include "db/db.h"
#include "graph/drive.h"
#include "workflows/drive_presence.h"
#include "workflows/paths.h"

namespace parvelo {

// Keeps the recorded shares in a database file and brings them into line with what the drive
// holds. open() prepares the file and stores the reason if that fails; require() turns a stored
// reason into an exception. In clean_up, a DrivePresence tells db::cleanup_missing which shares
// still exist and notes in now_at_ the items it finds at another place. follow() then moves the
// records of renamed shares and reports those that left the share area.
ShareHistory::ShareHistory() : file_(db::DB_PATH) {}

bool ShareHistory::open(const Log& log) {
    try {
        db::init_db(file_);
        db::check_writable(file_);
        unusable_.reset();
        return true;
    } catch (const std::exception& e) {
        // Only the first failure in a row is logged, so open() can be repeated without filling the
        // log. A success clears the reason, and a later failure is logged again.
        const bool first = !unusable_;
        unusable_ = e.what();
        if (first) {
            log("Verlauf nicht nutzbar: " + *unusable_);
        }
        return false;
    }
}

void ShareHistory::require() const {
    // Passes when open() has not run yet, because no reason is stored then; call open() first for
    // the check to mean anything.
    if (unusable_) {
        throw std::runtime_error("Verlauf nicht nutzbar: " + *unusable_);
    }
}

std::vector<db::ShareRecord> ShareHistory::records() const {
    return db::list_shares(file_);
}

std::vector<ShareRow> ShareHistory::rows() const {
    std::vector<ShareRow> rows;
    // records() returns its own vector, which lives until the loop ends, so the strings can be
    // moved out of it.
    for (db::ShareRecord& rec : records()) {
        rows.push_back({rec.id, std::move(rec.path), std::move(rec.web_url),
                        rec.link_type.value_or(""), rec.scope.value_or(""),
                        std::move(rec.drive_id)});
    }
    return rows;
}

void ShareHistory::record(const std::string& item_id, const std::string& drive_path,
                          const std::string& web_url, const std::string& link_type,
                          const std::string& created_at, const std::string& drive_id,
                          const std::string& permission_id, const std::string& scope) const {
    // The order differs from this method's own parameters, permission_id coming before link_type.
    // They are all strings here, so a swap would not stand out.
    db::add_share(item_id, drive_path, web_url, permission_id, link_type, scope, created_at,
                  drive_id, file_);
}

void ShareHistory::forget(std::int64_t rec_id) const {
    db::delete_share(rec_id, file_);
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
    // An unclear answer becomes unknown, not absent, so it is not mistaken for a deleted share.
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

// Tries one listing of the share area first, then look-ups by id, then by recorded path, each step
// taking what the one before left open. Answers therefore do not come in the order of shares; the
// index passed to answered says which share is meant.
void DrivePresence::presence_of_shares(const std::vector<Share>& shares, const Answered& answered) {
    std::vector<std::size_t> in_area;
    std::vector<std::string> names;  // of the shares in_area
    std::vector<std::size_t> by_path;
    for (std::size_t i = 0; i < shares.size(); ++i) {
        try {
            // Throws for a path outside the share area before anything is added, so in_area and
            // names stay in step and the share goes to by_path instead.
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
        std::map<std::string, std::string> name_of;  // by item id
        std::set<std::string> listed_names;
        // If no listing was returned this loop sees no children, and the shares go on to the
        // single look-ups instead of counting as absent.
        for (const graph::ChildItem& child : listed.value_or(std::vector<graph::ChildItem>{})) {
            name_of[child.id] = child.name;
            listed_names.insert(child.name);
        }
        for (std::size_t k = 0; k < in_area.size(); ++k) {
            const std::size_t i = in_area[k];
            const auto listed_as = name_of.find(shares[i].item_id);
            if (listing_failed) {
                // Tested before the names: after a failed listing these are empty, and every share
                // in the area would otherwise cause a look-up of its own.
                answered(i, db::Presence::unknown);
            } else if (listed_names.count(names[k]) != 0) {
                answered(i, db::Presence::present);
            } else if (!shares[i].item_id.empty() && listed_as != name_of.end()) {
                // Renamed in the share area: the item is still there, under another name.
                now_at_[shares[i].item_id] =
                    std::string(SHARE_AREA_DRIVE_PATH) + "/" + listed_as->second;
                answered(i, db::Presence::present);
            } else if (!shares[i].item_id.empty()) {
                // Missing from the listing by name and by id does not prove deletion, since the
                // item may have been moved out of the area.
                by_id.push_back(i);
            } else {
                by_path.push_back(i);
            }
        }
    }

    const auto verdicts = [&](const std::vector<std::size_t>& which) {
        return [&](std::size_t k, const graph::LookUpResult& result) {
            // k is the position in the list that was sent, and which[k] leads back to the share:
            // with by_path holding 2 and 5, answer 1 belongs to share 5.
            answered(which[k], result.answer ? presence_of(*result.answer) : db::Presence::unknown);
        };
    };
    if (!by_id.empty()) {
        std::vector<std::string> ids;
        for (const std::size_t i : by_id) {
            ids.push_back(shares[i].item_id);
        }
        drive_.look_up_items(ids, [&](std::size_t k, const graph::LookUpResult& result) {
            // Found by its id, the item is somewhere else now.
            if (result.answer && result.answer->item) {
                // Noted before the verdict is passed on. The path may be empty, which follow()
                // reports as an unknown place.
                now_at_[ids[k]] = result.answer->item->path;
            }
            verdicts(by_id)(k, result);
        });
    }
    if (!by_path.empty()) {
        std::vector<std::string> paths;
        for (const std::size_t i : by_path) {
            paths.push_back(shares[i].drive_path);
        }
        drive_.look_up_all(paths, verdicts(by_path));
    }
}

void ShareHistory::clean_up(graph::Drive& drive, Progress* progress,
                            const CleanupSteps& steps) const {
    // Declared before follow, so it is destroyed after it; the destructor of follow still reads
    // its now_at().
    DrivePresence presence(drive);
    // What was applied stays applied, also when the cleanup ends early.
    struct Follow {
        const ShareHistory& history;
        const DrivePresence& presence;
        const CleanupSteps& steps;
        // Runs on a normal end and also when cleanup_missing throws. Nothing may escape from here,
        // since an exception leaving a destructor ends the program.
        ~Follow() {
            try {
                history.follow(presence.now_at(), steps);
            } catch (const std::exception&) {
                // The next reload follows them.
            }
        }
    } follow{*this, presence, steps};
    db::cleanup_missing(presence, file_, progress, {steps.dropped, steps.drive_recorded});
}

void ShareHistory::follow(const std::map<std::string, std::string>& now_at,
                          const CleanupSteps& followed) const {
    if (now_at.empty()) {
        return;
    }
    // Reads the records afresh, so those the cleanup has just deleted are not followed. The loop
    // runs over a copy, which move_share does not disturb.
    for (const db::ShareRecord& rec : records()) {
        const auto it = now_at.find(rec.item_id);
        if (rec.item_id.empty() || it == now_at.end() || it->second == rec.path) {
            continue;
        }
        const std::string& to = it->second;
        if (is_share_folder_path(to)) {
            // After this the record's path equals the new one, so the next run passes over it
            // without logging the rename again.
            db::move_share(rec.id, to, file_);
            if (followed.log) {
                followed.log("Freigabe umbenannt: " + rec.path + " → " + to);
            }
            if (followed.renamed) {
                followed.renamed(rec.id, to);
            }
        } else {
            // The record keeps its old path in this case, so the share is reported again on each
            // run that finds it outside.
            if (followed.log) {
                followed.log("Freigabe liegt nicht mehr im Freigabe-Ordner: " + rec.path +
                             " (jetzt " + (to.empty() ? std::string("an unbekanntem Ort") : to) +
                             "); Löschen entfernt nur ihre Links.");
            }
            if (followed.moved_out) {
                followed.moved_out(rec.id, to);
            }
        }
    }
}

}  // namespace parvelo
