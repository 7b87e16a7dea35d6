// SPDX-License-Identifier: MIT
#include "drive.h"

#include "base/utf8.h"
#include "drive_sim/encoding.h"
#include "file_facts.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace parvelo::drive_sim {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Presents a local folder as a cloud drive: lookups compare the disk with items_, the recorded
// entries by drive path, and bring them up to date. find, find_by_id, children and find_share go
// through resolve, which runs resolve_one on the root and then on each longer prefix, so moves,
// deletions and delays are settled from the top down. ids_ leads from an id back to its path and
// has to change together with items_. Changes to the saved state set dirty_, which take_dirty
// reports and resets. A lookup can erase or rekey entries, so an Item pointer should not be kept
// across another one.
constexpr const char* kOwnerName = "Drive Owner";

// "/a/b" -> {"a", "b"}; none for empty, "." or ".." segments, which no drive path has.
std::optional<std::vector<std::string>> split_path(const std::string& path) {
    std::vector<std::string> segments;
    // The root has no segments but is a valid path, so it gives an empty list and not none.
    if (path == "/") {
        return segments;
    }
    if (path.empty() || path.front() != '/') {
        return std::nullopt;
    }
    std::size_t start = 1;
    while (true) {
        const std::size_t end = path.find('/', start);
        std::string segment = path.substr(start, end == std::string::npos ? end : end - start);
        // A trailing or doubled slash ends here as well: "/a/" gives "a" and then an empty
        // segment, so the whole path is refused.
        if (segment.empty() || segment == "." || segment == "..") {
            return std::nullopt;
        }
        segments.push_back(std::move(segment));
        if (end == std::string::npos) {
            return segments;
        }
        start = end + 1;
    }
}

// Goes by the last extension in lower case: "A.JPG" gives image/jpeg and "scan.tif" image/tiff. A
// name without a dot, or with an extension not listed, gives application/octet-stream.
std::string mime_type(const std::string& name) {
    std::string ext;
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        ext = name.substr(dot + 1);
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    if (ext == "jpg" || ext == "jpeg") {
        return "image/jpeg";
    }
    if (ext == "png" || ext == "webp" || ext == "heic" || ext == "heif" || ext == "tiff") {
        return "image/" + ext;
    }
    if (ext == "tif") {
        return "image/tiff";
    }
    if (ext == "pdf" || ext == "zip") {
        return "application/" + ext;
    }
    return "application/octet-stream";
}

// Adds up the regular files at every depth. A file whose size cannot be read counts as nothing,
// and an error in the walk ends it with the total so far.
std::uintmax_t tree_size(const fs::path& dir) {
    std::uintmax_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code size_ec;
        if (it->is_regular_file(size_ec)) {
            const auto size = it->file_size(size_ec);
            if (!size_ec) {
                total += size;
            }
        }
    }
    return total;
}

std::string random_hex(std::size_t bytes) {
    std::string out;
    for (const char c : random_bytes(bytes)) {
        // Where char is signed, a byte from 0x80 up would be negative and so would the index from
        // the shift; as unsigned, 0xA5 gives "A5".
        const auto byte = static_cast<unsigned char>(c);
        out.push_back("0123456789ABCDEF"[byte >> 4]);
        out.push_back("0123456789ABCDEF"[byte & 0x0F]);
    }
    return out;
}

}  // namespace

Drive::Drive(fs::path root, double sync_delay)
    : root_(std::move(root)), sync_delay_(sync_delay), drive_id_(random_hex(8)) {}

fs::path Drive::local_path(const std::string& drive_path) const {
    if (drive_path == "/") {
        return root_;
    }
    // The leading slash has to go: appending an absolute path with operator/ would replace root_
    // instead of extending it.
    return root_ / from_utf8(drive_path.substr(1));
}

std::optional<std::string> Drive::parent_path(const std::string& path) const {
    if (path == "/") {
        return std::nullopt;
    }
    const std::size_t slash = path.rfind('/');
    // "/a/b" gives "/a". For "/a" the slash is at 0, where substr would give an empty string, so
    // the root is named outright.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The place of a file among the regular files of its folder, counted from 1 in byte order of their
// names. Folders take no place. The disk is read anew on each call, so a rank can grow as files
// are added.
std::size_t Drive::upload_rank(const std::string& path) const {
    const std::string name = path.substr(path.rfind('/') + 1);
    std::size_t rank = 1;
    std::error_code ec;
    for (fs::directory_iterator it(local_path(path).parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_regular_file(type_ec) && to_utf8(it->path().filename()) < name) {
            ++rank;
        }
    }
    return rank;
}

std::string Drive::new_item_id() {
    dirty_ = true;
    // The counter only goes up, so an id is not given out twice: after one ending in "!7" comes
    // "!8". It is part of the saved state, hence dirty_.
    return drive_id_ + "!" + std::to_string(next_item_++);
}

// Reconciles one path with the disk and returns its item, or null when it is absent, deleted in
// the cloud or still hidden by a delay. It does not look at the folders above; resolve has to have
// passed them first.
Item* Drive::resolve_one(const std::string& path, bool honour_delay, bool record) {
    const auto st = facts_of(local_path(path));
    auto it = items_.find(path);
    // The root counts only as a folder; below it, folders and regular files count, and anything
    // else is treated as absent.
    const bool exists = st && (st->folder || (path != "/" && st->regular));
    if (!exists) {
        // Gone locally means gone in the cloud: a later entry at this path is a new item. A
        // folder renamed or moved is the same item at its new place, as the sync client
        // uploads the move.
        if (it != items_.end()) {
            // When follow_move succeeds it has already taken the entry out of this path, and the
            // iterator is no longer valid; only otherwise is there something to erase. The old
            // path answers null in both cases.
            if (!(it->second.folder && follow_move(path))) {
                ids_.erase(it->second.id);
                items_.erase(it);
            }
            dirty_ = true;
        }
        return nullptr;
    }
    const bool other_inode =
        it != items_.end() && (it->second.device != st->device || it->second.inode != st->inode);
    if (other_inode && st->regular && !it->second.deleted) {
        // A file written anew under its name (a temporary file renamed over it, as a second
        // export does) is a new version of the same item, as the sync client uploads it.
        it->second.device = st->device;
        // The id, the permissions and since stay, so share links go on working and the sync delay
        // does not start again.
        it->second.inode = st->inode;
        dirty_ = true;
    } else if (other_inode) {
        // A different folder at this path, or anything new in place of an item deleted in the
        // cloud, loses the old id and permissions and is recorded afresh below.
        ids_.erase(it->second.id);
        items_.erase(it);
        it = items_.end();
        dirty_ = true;
    }
    Item* item = nullptr;
    // Covers a renamed folder whose new path is asked for before its old one. Without it the
    // folder would get a new id here and lose its links.
    if (it == items_.end() && record && st->folder) {
        if (Item* moved = moved_here(path, st->device, st->inode)) {
            // moved_here has rebuilt the entries under their new keys, so the iterator has to be
            // looked up again.
            it = items_.find(moved->path);
        }
    }
    if (it == items_.end()) {
        Item fresh;
        fresh.folder = st->folder;
        fresh.path = path;
        fresh.device = st->device;
        fresh.inode = st->inode;
        // The root and whatever already lay there before the upload started count
        // from the inode's last change, never from a time still to come.
        fresh.since = path == "/" ? 0.0 : std::min(st->changed, now_seconds());
        if (record) {
            fresh.id = new_item_id();
            fresh.permissions.push_back(
                Permission{random_token(12), {"owner"}, "", "", "", std::nullopt, kOwnerName});
            ids_[fresh.id] = path;
            item = &items_.emplace(path, std::move(fresh)).first->second;
        } else {
            // Without recording, no id is used up and items_ gains no entry. There is one scratch_
            // item, so the next unrecorded lookup overwrites what this pointer shows.
            scratch_ = std::move(fresh);
            item = &scratch_;
        }
    } else {
        item = &it->second;
    }
    if (item->deleted) {
        return nullptr;
    }
    // A file changed at 100 with a delay of 20 is hidden until 120; if it is first looked up at
    // 130, it shows at once.
    if (honour_delay && now_seconds() < item->since + sync_delay_) {
        return nullptr;
    }
    if (honour_delay && upload_delay_ > 0 && st->regular && !item->uploaded) {
        // The files of a folder appear one after another. With since 100, a sync delay of 2 and an
        // upload delay of 5, the first by name appears at 107 and the third at 117.
        if (now_seconds() <
            item->since + sync_delay_ + upload_delay_ * static_cast<double>(upload_rank(path))) {
            return nullptr;
        }
        // A later file that sorts before it does not hide it again.
        item->uploaded = true;
    }
    return item;
}

// Moves an entry and all those below it to a new path, keeping ids and permissions. From "/a" to
// "/b", "/a/c" becomes "/b/c", while "/ab" stays because the prefix is compared with its slash.
// Pointers to the moved items are invalid afterwards.
void Drive::rekey(const std::string& from, const std::string& to) {
    std::vector<Item> moved;
    for (auto it = items_.begin(); it != items_.end();) {
        if (it->first == from || it->first.rfind(from + "/", 0) == 0) {
            Item item = std::move(it->second);
            item.path = to + item.path.substr(from.size());
            ids_[item.id] = item.path;
            moved.push_back(std::move(item));
            it = items_.erase(it);
        } else {
            ++it;
        }
    }
    // Put back only after the walk, which could otherwise meet the entries it has just inserted,
    // for instance when a new key sorts after the old one.
    for (Item& item : moved) {
        const std::string at = item.path;
        items_.insert_or_assign(at, std::move(item));
    }
    dirty_ = true;
}

// Looks for a recorded folder with this device and inode whose old place is now empty, and rekeys
// it to the new path. Returns null when there is none, and the caller then records a new item.
Item* Drive::moved_here(const std::string& to, std::uint64_t device, std::uint64_t inode) {
    for (auto& [at, item] : items_) {
        // A folder deleted in the cloud stays deleted; its inode may be a new folder's now.
        if (item.folder && !item.deleted && at != "/" && at != to && item.device == device &&
            item.inode == inode && !facts_of(local_path(at))) {
            // A copy, because `at` refers to the map key that rekey erases while it still needs
            // the old path.
            const std::string from = at;
            rekey(from, to);
            return &items_.at(to);
        }
    }
    return nullptr;
}

// The other direction from moved_here: the old path was asked for and is gone, so the tree is
// searched for a folder with the same device and inode. Returns true once the entry has been
// rekeyed. The search can walk the whole tree.
bool Drive::follow_move(const std::string& from) {
    const Item& item = items_.at(from);
    if (item.deleted) {
        return false;
    }
    std::error_code ec;
    for (fs::recursive_directory_iterator
             it(root_, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        // is_directory follows links, so a link to a folder would pass the test below; links are
        // skipped before it.
        if (it->is_symlink(type_ec)) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_directory(type_ec)) {
            continue;
        }
        const auto st = facts_of(it->path());
        if (!st || st->device != item.device || st->inode != item.inode) {
            continue;
        }
        std::string to;
        // Builds the drive path from the local one: with the root at /srv/d, /srv/d/A/B becomes
        // "/A/B".
        for (const auto& part : it->path().lexically_relative(root_)) {
            to += "/" + to_utf8(part);
        }
        // A path that already has an entry is not overwritten; the caller then drops the old item.
        if (to.empty() || items_.count(to) != 0) {
            return false;
        }
        rekey(from, to);
        return true;
    }
    return false;
}

// Goes from the root downwards, so a folder that is hidden, deleted or gone hides everything
// inside it. The order also lets a moved folder rekey its contents before they are looked up
// themselves.
Item* Drive::resolve(const std::string& path, bool honour_delay, bool record) {
    const auto segments = split_path(path);
    if (!segments) {
        return nullptr;
    }
    Item* item = resolve_one("/", honour_delay, record);
    std::string prefix;
    for (const auto& segment : *segments) {
        if (item == nullptr) {
            return nullptr;
        }
        prefix += "/" + segment;
        item = resolve_one(prefix, honour_delay, record);
    }
    return item;
}

Item* Drive::find(const std::string& path, bool honour_delay) {
    return resolve(path, honour_delay, true);
}

Item* Drive::find_by_id(const std::string& id, bool honour_delay) {
    const auto it = ids_.find(id);
    if (it == ids_.end()) {
        return nullptr;
    }
    const std::string path = it->second;  // resolve may erase the entry
    Item* item = resolve(path, honour_delay, true);
    // If a folder "/A" became "/B", the lookup of "/A/x" rekeyed the entries and changed ids_, so
    // the second lookup of the id finds "/B/x".
    if (item == nullptr) {
        // Moved meanwhile: the item is at its new path now.
        const auto moved = ids_.find(id);
        if (moved != ids_.end() && moved->second != path) {
            const std::string now_at = moved->second;
            item = resolve(now_at, honour_delay, true);
        }
    }
    // Another item may lie at the path by now, so the id is compared before the item is handed
    // out.
    return item != nullptr && item->id == id ? item : nullptr;
}

std::vector<Item*> Drive::children(const Item& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(local_path(folder.path), ec), end; !ec && it != end;
         it.increment(ec)) {
        names.push_back(to_utf8(it->path().filename()));
    }
    // The order of a directory walk is not specified; sorting makes the listing the same from call
    // to call.
    std::sort(names.begin(), names.end());
    const std::string parent = folder.path == "/" ? std::string() : folder.path;
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        // Recording happens here, and so does the filter: entries still within a delay or deleted
        // in the cloud are left out.
        if (resolve(parent + "/" + name, true, true) != nullptr) {
            paths.push_back(parent + "/" + name);
        }
    }
    // Pointers only once every child is recorded: recording moves no map node, but stay safe.
    std::vector<Item*> found;
    for (const std::string& path : paths) {
        const auto it = items_.find(path);
        if (it != items_.end()) {
            found.push_back(&it->second);
        }
    }
    return found;
}

std::pair<Item*, Permission*> Drive::find_share(const std::string& token) {
    for (auto& [path, item] : items_) {
        for (auto& permission : item.permissions) {
            if (permission.is_link() && permission.share_token == token) {
                // Copied because resolve may erase or rekey the entry that these references point
                // into.
                const std::string item_path = path;
                const std::string item_id = item.id;
                // Delays are not applied, so a link opens its item even while listings still hide
                // it. The id check refuses another item that has taken the same path.
                Item* live = resolve(item_path, false, true);
                if (live == nullptr || live->id != item_id) {
                    return {nullptr, nullptr};
                }
                return {live, &permission};
            }
        }
    }
    return {nullptr, nullptr};
}

ordered_json Drive::item_json(const Item& item, const std::string& base_url) {
    const fs::path local = local_path(item.path);
    const auto st = facts_of(local);
    const bool is_folder = st && st->folder;
    const std::string name =
        item.path == "/" ? std::string("root") : item.path.substr(item.path.rfind('/') + 1);

    ordered_json j;
    j["id"] = item.id;
    j["name"] = name;
    // A folder reports the sum of the files below it, which walks its tree on each call; an item
    // that is gone from the disk reports 0.
    j["size"] = is_folder ? tree_size(local) : (st ? st->size : 0);
    j["createdDateTime"] = iso8601(item.since);
    j["lastModifiedDateTime"] = iso8601(st ? st->modified : item.since);
    j["webUrl"] = base_url + "/items/" + encode_segment(item.id);
    ordered_json parent;
    parent["driveId"] = drive_id_;
    parent["driveType"] = drive_type_;
    // The root has no parent, so its parentReference holds only the drive's id and type.
    if (const auto parent_of = parent_path(item.path)) {
        const auto p = items_.find(*parent_of);
        if (p != items_.end()) {
            parent["id"] = p->second.id;
        }
        std::string encoded;
        if (*parent_of != "/") {
            const auto segments = split_path(*parent_of);
            // Encoded segment by segment, so that the slashes between them stay separators.
            for (const auto& segment : segments.value_or(std::vector<std::string>{})) {
                encoded += "/" + encode_segment(segment);
            }
        }
        parent["path"] = "/drive/root:" + encoded;
    }
    j["parentReference"] = parent;
    if (item.path == "/") {
        j["root"] = ordered_json::object();
    }
    if (is_folder) {
        std::size_t children = 0;
        std::error_code ec;
        for (fs::directory_iterator it(local, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string child = (item.path == "/" ? std::string() : item.path) + "/" +
                                      to_utf8(it->path().filename());
            // Counted without recording, so describing a folder gives its children no ids. Delays
            // apply, which keeps the count in line with what children lists.
            if (resolve(child, true, false) != nullptr) {
                ++children;
            }
        }
        j["folder"] = {{"childCount", children}};
    } else {
        j["file"] = {{"mimeType", mime_type(name)}};
    }
    return j;
}

ordered_json Drive::permission_json(const Permission& permission,
                                    const std::string& base_url) const {
    ordered_json j;
    j["id"] = permission.id;
    j["roles"] = permission.roles;
    if (permission.is_link()) {
        j["shareId"] = "s!" + permission.share_token;
        j["link"] = {{"type", permission.link_type},
                     {"scope", permission.link_scope},
                     {"webUrl", base_url + "/s/" + permission.share_token}};
        if (permission.expiration) {
            j["expirationDateTime"] = *permission.expiration;
        }
    } else {
        const ordered_json identity = {{"user", {{"displayName", permission.granted_to}}}};
        j["grantedTo"] = identity;
        j["grantedToV2"] = identity;
    }
    return j;
}

// The item's own permissions come first, then the links of each folder above it, nearest first and
// up to the root. For "/a/b" that means "/a" and then "/".
ordered_json Drive::effective_permissions_json(const Item& item, const std::string& base_url) {
    ordered_json value = ordered_json::array();
    for (const auto& permission : item.permissions) {
        value.push_back(permission_json(permission, base_url));
    }
    for (auto above = parent_path(item.path); above; above = parent_path(*above)) {
        const Item* folder = find(*above, false);
        if (folder == nullptr) {
            break;
        }
        for (const auto& permission : folder->permissions) {
            // Only links are passed down. Each recorded item has an owner entry of its own, so
            // passing grants down as well would repeat the owner at every level.
            if (!permission.is_link()) {
                continue;
            }
            ordered_json j = permission_json(permission, base_url);
            if (drive_type_ == "personal") {
                j["inheritedFrom"] = {
                    {"id", folder->id},
                    {"path",
                     "/drive/root:" + (folder->path == "/" ? std::string() : folder->path)}};
            }
            value.push_back(std::move(j));
        }
    }
    return value;
}

Permission& Drive::add_link(Item& item, const std::string& type, const std::string& scope,
                            std::optional<std::string> expiration) {
    dirty_ = true;
    std::vector<std::string> roles{type == "edit" ? "write" : "read"};
    // The two tokens are drawn separately: the first is the permission's id, used to remove it,
    // the second goes into the share address. granted_to stays empty for a link.
    item.permissions.push_back(Permission{random_token(12), std::move(roles), type, scope,
                                          random_token(12), std::move(expiration), ""});
    return item.permissions.back();
}

// A grant to a person leaves the link fields empty. The returned reference ends when the
// permission is removed or the item is marked deleted.
Permission& Drive::add_grant(Item& item, const std::string& person,
                             std::vector<std::string> roles) {
    dirty_ = true;
    item.permissions.push_back(
        Permission{random_token(12), std::move(roles), "", "", "", std::nullopt, person});
    return item.permissions.back();
}

Drive::RemoveResult Drive::remove_permission(Item& item, const std::string& permission_id) {
    auto& perms = item.permissions;
    const auto it = std::find_if(perms.begin(), perms.end(),
                                 [&](const Permission& p) { return p.id == permission_id; });
    if (it == perms.end()) {
        return RemoveResult::not_found;
    }
    // The owner's entry cannot be removed; the separate result lets the caller tell this from an
    // unknown id.
    if (std::find(it->roles.begin(), it->roles.end(), "owner") != it->roles.end()) {
        return RemoveResult::owner;
    }
    perms.erase(it);
    dirty_ = true;
    return RemoveResult::removed;
}

// Leaves the local file alone and keeps the entry as a marker. Without it, the next lookup would
// find the file on disk and record it as a new item. The marker goes once the file is gone or
// replaced.
void Drive::mark_deleted(Item& item) {
    item.deleted = true;
    item.permissions.clear();
    dirty_ = true;
}

// Drops the entries but not drive_id_ or next_item_, so items recorded afterwards get ids that
// were not used before.
void Drive::clear() {
    items_.clear();
    ids_.clear();
    dirty_ = true;
}

bool Drive::take_dirty() {
    const bool was = dirty_;
    // Reading resets the flag, so a caller that gets true has to save then; the next call reports
    // only later changes.
    dirty_ = false;
    return was;
}

json Drive::to_json() const {
    json items = json::array();
    for (const auto& [path, item] : items_) {
        json perms = json::array();
        for (const auto& p : item.permissions) {
            json jp = {{"id", p.id},
                       {"roles", p.roles},
                       {"link_type", p.link_type},
                       {"link_scope", p.link_scope},
                       {"share_token", p.share_token},
                       {"granted_to", p.granted_to}};
            // Written only when set; load takes a missing key as a link without an end.
            if (p.expiration) {
                jp["expiration"] = *p.expiration;
            }
            perms.push_back(std::move(jp));
        }
        items.push_back({{"path", path},
                         {"id", item.id},
                         {"device", item.device},
                         {"inode", item.inode},
                         {"since", item.since},
                         {"deleted", item.deleted},
                         {"folder", item.folder},
                         {"permissions", std::move(perms)}});
    }
    return {{"drive_id", drive_id_}, {"next_item", next_item_}, {"items", std::move(items)}};
}

void Drive::load(const json& doc) {
    try {
        // Filled apart from the members, so a bad entry throws before items_ and ids_ have been
        // touched.
        std::map<std::string, Item> items;
        std::map<std::string, std::string> ids;
        for (const auto& j : doc.at("items")) {
            Item item;
            item.path = j.at("path").get<std::string>();
            item.id = j.at("id").get<std::string>();
            item.device = j.at("device").get<std::uint64_t>();
            item.inode = j.at("inode").get<std::uint64_t>();
            item.since = j.at("since").get<double>();
            item.deleted = j.at("deleted").get<bool>();
            // The one item field that may be missing; it then counts as false.
            item.folder = j.value("folder", false);
            if (!split_path(item.path) || item.id.empty()) {
                throw std::runtime_error("bad item " + j.dump());
            }
            for (const auto& jp : j.at("permissions")) {
                Permission p;
                p.id = jp.at("id").get<std::string>();
                p.roles = jp.at("roles").get<std::vector<std::string>>();
                p.link_type = jp.at("link_type").get<std::string>();
                p.link_scope = jp.at("link_scope").get<std::string>();
                p.share_token = jp.at("share_token").get<std::string>();
                p.granted_to = jp.at("granted_to").get<std::string>();
                if (jp.contains("expiration")) {
                    p.expiration = jp.at("expiration").get<std::string>();
                }
                item.permissions.push_back(std::move(p));
            }
            // ids_ is not saved but rebuilt from the items.
            ids[item.id] = item.path;
            items[item.path] = std::move(item);
        }
        drive_id_ = doc.at("drive_id").get<std::string>();
        next_item_ = doc.at("next_item").get<std::uint64_t>();
        items_ = std::move(items);
        ids_ = std::move(ids);
    } catch (const json::exception& e) {
        // Missing keys and wrong types come out as std::runtime_error like the bad item above, so
        // callers have one type to catch.
        throw std::runtime_error(std::string("drive: ") + e.what());
    }
}

}  // namespace parvelo::drive_sim
