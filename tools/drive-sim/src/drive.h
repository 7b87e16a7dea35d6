// SPDX-License-Identifier: MIT
// The simulated drive: a mirror of a local folder with stable item ids, cloud
// deletions and permissions. Not thread-safe; the server holds one lock around it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace parvelo::drive_sim {

struct Permission {
    std::string id;
    std::vector<std::string> roles;
    // A sharing link when `link_type` is set; otherwise a person's or the owner's grant.
    std::string link_type;
    std::string link_scope;
    std::string share_token;  // the last part of the link's webUrl ("/s/{token}")
    std::optional<std::string> expiration;
    std::string granted_to;  // display name of the person, for grants without link

    bool is_link() const { return !link_type.empty(); }
};

struct Item {
    std::string id;
    std::string path;  // drive path, "/" for the root
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    double since = 0;  // when the local entry began to exist, as far as we can tell
    bool deleted = false;
    bool folder = false;    // a folder keeps its item (id, links) when it is renamed or moved
    bool uploaded = false;  // a file that has been shown stays shown
    std::vector<Permission> permissions;  // the owner's first
};

class Drive {
  public:
    Drive(std::filesystem::path root, double sync_delay);

    // The item at a drive path ("/" or "/a/b") if it exists locally, has not been
    // deleted in the cloud (nor any ancestor) and, with `honour_delay`, has existed
    // for the sync delay; every ancestor must qualify as well.
    Item* find(const std::string& path, bool honour_delay);
    // The visible item with this id, or null.
    Item* find_by_id(const std::string& id, bool honour_delay);
    // The visible children of a visible folder, by name; each is recorded (gets its id).
    std::vector<Item*> children(const Item& folder);
    // The item that carries a sharing link with this token, with that permission.
    std::pair<Item*, Permission*> find_share(const std::string& token);

    // Graph's driveItem JSON of a found item; `base_url` is "http://127.0.0.1:PORT".
    nlohmann::ordered_json item_json(const Item& item, const std::string& base_url);
    nlohmann::ordered_json permission_json(const Permission& permission,
                                           const std::string& base_url) const;

    Permission& add_link(Item& item, const std::string& type, const std::string& scope,
                         std::optional<std::string> expiration);
    Permission& add_grant(Item& item, const std::string& person, std::vector<std::string> roles);

    enum class RemoveResult { removed, not_found, owner };
    RemoveResult remove_permission(Item& item, const std::string& permission_id);
    // Deleted in the cloud: the item and everything below it answer 404 from now on,
    // and its links stop working, while the local entry stays untouched.
    void mark_deleted(Item& item);

    const std::string& drive_id() const { return drive_id_; }
    // "personal", or "business" for a work or school account's drive, which lists inherited
    // permissions without marking them.
    const std::string& drive_type() const { return drive_type_; }
    void set_drive_type(std::string type) { drive_type_ = std::move(type); }
    // The organization's policy: links for anyone are refused (403).
    bool anonymous_links_forbidden() const { return anonymous_links_forbidden_; }
    void set_anonymous_links_forbidden(bool forbidden) { anonymous_links_forbidden_ = forbidden; }
    // The item's effective permissions as the service lists them: its own, then the links of
    // the folders above it, nearest first, marked with inheritedFrom on a personal drive.
    nlohmann::ordered_json effective_permissions_json(const Item& item,
                                                      const std::string& base_url);
    void set_sync_delay(double seconds) { sync_delay_ = seconds; }
    double sync_delay() const { return sync_delay_; }
    // A sync client uploads a folder's files one after another, by name: the k-th file of a
    // folder shows k × this many seconds after its sync delay.
    void set_upload_delay(double seconds) { upload_delay_ = seconds; }
    double upload_delay() const { return upload_delay_; }

    // Forgets every item; ids given from now on are new.
    void clear();

    nlohmann::json to_json() const;
    // Throws std::runtime_error on a malformed document.
    void load(const nlohmann::json& doc);

    // True once something changed since the last call.
    bool take_dirty();

  private:
    Item* resolve(const std::string& path, bool honour_delay, bool record);
    Item* resolve_one(const std::string& path, bool honour_delay, bool record);
    std::string new_item_id();
    // A recorded folder whose local entry is gone, found elsewhere under the root by its
    // identity: it is moved there (with everything below it), keeping its id. True when found.
    bool follow_move(const std::string& from);
    // The recorded folder of this identity whose local entry is gone, moved to `to`; or null.
    Item* moved_here(const std::string& to, std::uint64_t device, std::uint64_t inode);
    void rekey(const std::string& from, const std::string& to);
    std::optional<std::string> parent_path(const std::string& path) const;
    // The file's place among the files of its folder, by name, counted from 1.
    std::size_t upload_rank(const std::string& path) const;
    std::filesystem::path local_path(const std::string& drive_path) const;

    std::filesystem::path root_;
    double sync_delay_;
    double upload_delay_ = 0;
    std::string drive_id_;
    std::string drive_type_ = "personal";
    bool anonymous_links_forbidden_ = false;
    std::uint64_t next_item_ = 1;
    std::map<std::string, Item> items_;       // by drive path
    std::map<std::string, std::string> ids_;  // id -> drive path
    Item scratch_;                            // an unrecorded look-up (childCount)
    bool dirty_ = false;
};

}  // namespace parvelo::drive_sim
