// SPDX-License-Identifier: MIT
#pragma once
// What the workflows ask of the signed-in user's drive: the look-ups, the waits, the permissions,
// the link and the deletions. GraphClient is the real one; tests put a fake in its place.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/progress.h"
#include "graph/types.h"

namespace parvelo::graph {

// How long a new folder or file is waited for until the drive shows it, and how often it asks.
inline constexpr double SYNC_TIMEOUT_SECONDS = 60;
inline constexpr double SYNC_INTERVAL_SECONDS = 2;

// One drive path's outcome in look_up_all: the drive's answer, or what look_up would have thrown.
struct LookUpResult {
    std::optional<PathLookup> answer;
    std::optional<Error> failure;
};

// Every operation throws Error on failure; what a wait's sleep or tick throws ends the wait. A
// request the drive refuses for now (429, 503, 504), or whose connection fails, is asked again
// after the pause the drive asks for (or a growing one), a few times and within a bounded wait,
// before it fails.
class Drive {
  public:
    virtual ~Drive() = default;

    // The id of the signed-in user's drive, which tells one account's drive from another's.
    virtual const std::string& drive_id() = 0;
    // The drive's type ("personal", "business", …), from the same answer as its id.
    virtual const std::string& drive_type() = 0;
    // Who owns that drive, from the same answer as its id.
    virtual DriveOwner owner() = 0;
    // The drive's answer for a drive path such as "/Bilder/Share/K_1"; fails on an error status
    // other than 404.
    virtual PathLookup look_up(const std::string& path) = 0;
    // look_up for every path, several under way at once where the drive allows it. `answered`
    // hears of each path once, as its answer arrives, in any order; what it throws stops the
    // look-ups still under way and reaches the caller.
    virtual void look_up_all(
        const std::vector<std::string>& paths,
        const std::function<void(std::size_t index, const LookUpResult&)>& answered) = 0;
    // The children of the folder at a drive path, every page of them; none when the drive says
    // nothing exists there.
    virtual std::optional<std::vector<ChildItem>> list_children(const std::string& path) = 0;
    // As look_up_all, by item id: the item wherever it is now, or the drive's "not found".
    virtual void look_up_items(
        const std::vector<std::string>& item_ids,
        const std::function<void(std::size_t index, const LookUpResult&)>& answered) = 0;
    // Asks every `interval` seconds until the drive shows an item at the path; none when it has
    // not shown one within `timeout_sec`.
    virtual std::optional<DriveItem> wait_until_exists(const std::string& path,
                                                       double timeout_sec = SYNC_TIMEOUT_SECONDS,
                                                       double interval = SYNC_INTERVAL_SECONDS) = 0;
    // Asks every second, for at most `limit`, until the drive no longer shows an item at the
    // path; the drive may keep answering for a deleted item a little while.
    virtual void wait_until_gone(const std::string& path, std::chrono::milliseconds limit) = 0;
    // The permissions of the item's one answer (empty when it lists none).
    virtual std::vector<Permission> list_permissions(const std::string& item_id) = 0;
    // One request: a link of the type and scope ("anonymous", "organization"), with the expiry
    // when one is given. The drive answers with the link of that type and scope the item
    // already has, where it has one.
    virtual CreatedLink create_link(const std::string& item_id, const std::string& link_type,
                                    const std::optional<std::string>& expiration_iso,
                                    const std::string& scope) = 0;
    virtual void delete_permission(const std::string& item_id,
                                   const std::string& permission_id) = 0;
    virtual void delete_item(const std::string& item_id) = 0;
};

}  // namespace parvelo::graph
