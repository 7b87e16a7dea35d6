// SPDX-License-Identifier: MIT
#include "workflows/share_history.h"

#include <stdexcept>

#include "workflows/sharing.h"

namespace parvelo {

// Keeps share records in the database at file_, with unusable_ holding the reason the last open()
// failed. open() sets or clears that reason and require() throws it; the other methods do not
// check it, so callers wanting the guard call require() first. Repeated failures update the
// reason, but only the first one since a success is logged.
bool ShareHistory::open(const Log& log) {
    try {
        db::init_db(file_);
        db::check_writable(file_);
        unusable_.reset();
        return true;
    } catch (const std::exception& e) {
        const bool first = !unusable_;
        unusable_ = e.what();
        if (first) {
            log("Verlauf nicht nutzbar: " + *unusable_);
        }
        return false;
    }
}

void ShareHistory::require() const {
    if (unusable_) {
        throw std::runtime_error("Verlauf nicht nutzbar: " + *unusable_);
    }
}

std::vector<db::ShareRecord> ShareHistory::records() const {
    return db::list_shares(file_);
}

void ShareHistory::record(const std::string& item_id, const std::string& drive_path,
                          const std::string& web_url, const std::string& link_type,
                          const std::string& created_at, const std::string& drive_id) const {
    db::add_share(item_id, drive_path, web_url, "", link_type, "anonymous", created_at, drive_id,
                  file_);
}

void ShareHistory::forget(std::int64_t rec_id) const {
    db::delete_share(rec_id, file_);
}

void ShareHistory::clean_up(graph::Drive& drive, Progress* progress,
                            const db::CleanupReport& report) const {
    DrivePresence presence(drive);
    // The DrivePresence adapter lets the database cleanup ask this drive about paths; it lives
    // only for this call.
    db::cleanup_missing(presence, file_, progress, report);
}

}  // namespace parvelo
