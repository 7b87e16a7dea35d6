// SPDX-License-Identifier: MIT
#pragma once
// A drive in memory for the workflows: the items it shows by drive path, their permissions, and
// every request made of it, in order, as one short line each. As the service does, it lists an
// item's effective permissions: its own and the links of the folders above it, which a personal
// drive marks as inherited and a work or school drive does not. An item keeps its id when a test
// moves it to another path. A new link is the item's own; the drive answers a request for a link
// of a type and scope the item has with that one. Files may be on their way up, one after
// another as a sync client uploads a folder's files: each shows from its moment on the state's
// clock.
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/progress.h"
#include "graph/drive.h"

namespace parvelo::testing {

// What the fake drive holds and was asked, apart from it, so that a test can look at it after
// the workflow has dropped the drive.
struct DriveState {
    std::string id = "drive-1";
    std::string type = "personal";  // "business" for a work or school drive
    // The organization's policy: a link for anyone is refused with a 403.
    bool anonymous_links_forbidden = false;
    graph::DriveOwner owner;
    std::map<std::string, std::string> items;                           // drive path → item id
    std::map<std::string, std::vector<graph::Permission>> permissions;  // own ones, by item id
    std::string new_link_url = "https://1drv.ms/neu";
    int links_made = 0;                  // the new permissions are "L1", "L2", …
    std::set<std::string> undecided;     // drive paths that look-ups answer 202, without a verdict
    std::optional<std::string> failing;  // the operation that fails with a 503
    // How many times each operation is refused with a 429 (as a client that gave up after its
    // pauses reports it) before it is answered.
    std::map<std::string, int> throttled;
    std::size_t page_size = 200;              // children per page of list_children
    std::optional<std::string> cancelled_in;  // the operation in which the user cancels
    std::vector<std::string> calls;

    // Files still being uploaded, by drive path: the id each gets, and when the drive shows it.
    struct Upload {
        std::string id;
        std::chrono::steady_clock::time_point shows;
    };
    std::map<std::string, Upload> uploading;
    // The clock that tells whether an upload is done; needed only with uploads.
    std::function<std::chrono::steady_clock::time_point()> now;

    // The files `names` of the folder at `folder` go up one after another from `start`, each
    // taking `per_file`: the k-th shows at start + k × per_file. Their ids are "{name}-id".
    void upload_one_by_one(const std::string& folder, const std::vector<std::string>& names,
                           std::chrono::steady_clock::time_point start,
                           std::chrono::milliseconds per_file) {
        auto shows = start;
        for (const std::string& name : names) {
            shows += per_file;
            uploading[folder + "/" + name] = Upload{name + "-id", shows};
        }
    }
};

class FakeDrive : public graph::Drive {
  public:
    explicit FakeDrive(std::shared_ptr<DriveState> state) : s_(std::move(state)) {}

    const std::string& drive_id() override {
        asked("drive_id", "");
        return s_->id;
    }
    // Comes with the drive's id from one request, which the client keeps: not noted.
    const std::string& drive_type() override { return s_->type; }
    graph::DriveOwner owner() override {
        asked("owner", "");
        return s_->owner;
    }
    graph::PathLookup look_up(const std::string& path) override {
        asked("look_up", path);
        graph::PathLookup answer;
        if (s_->undecided.count(path) != 0) {
            answer.outcome = graph::PathLookup::other;
            answer.status = 202;
        } else if (const auto item = item_at(path)) {
            answer.outcome = graph::PathLookup::found;
            answer.item = item;
            answer.status = 200;
        } else {
            answer.outcome = graph::PathLookup::not_found;
            answer.status = 404;
        }
        return answer;
    }
    void look_up_all(
        const std::vector<std::string>& paths,
        const std::function<void(std::size_t, const graph::LookUpResult&)>& answered) override {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            answered(i, graph::LookUpResult{look_up(paths[i]), std::nullopt});
        }
    }
    std::optional<std::vector<graph::ChildItem>> list_children(const std::string& path) override {
        arrive();
        const std::string prefix = path + "/";
        std::vector<graph::ChildItem> children;
        for (const auto& [at, id] : s_->items) {
            if (at.rfind(prefix, 0) == 0 && at.find('/', prefix.size()) == std::string::npos) {
                children.push_back({id, at.substr(prefix.size())});
            }
        }
        // One request per page, as the drive pages them.
        const std::size_t pages =
            std::max<std::size_t>(1, (children.size() + s_->page_size - 1) / s_->page_size);
        for (std::size_t page = 1; page <= pages; ++page) {
            asked("list_children", path + " page " + std::to_string(page));
        }
        if (children.empty() && !item_at(path)) {
            return std::nullopt;
        }
        return children;
    }
    void look_up_items(
        const std::vector<std::string>& item_ids,
        const std::function<void(std::size_t, const graph::LookUpResult&)>& answered) override {
        for (std::size_t i = 0; i < item_ids.size(); ++i) {
            graph::LookUpResult result;
            try {
                asked("look_up_item", item_ids[i]);
                graph::PathLookup answer{graph::PathLookup::not_found, std::nullopt, 404};
                for (const auto& [at, id] : s_->items) {
                    if (id == item_ids[i]) {
                        answer = {graph::PathLookup::found, graph::DriveItem{id, at}, 200};
                    }
                }
                result.answer = answer;
            } catch (const graph::Error& e) {
                result.failure = e;
            }
            answered(i, result);
        }
    }
    std::optional<graph::DriveItem> wait_until_exists(const std::string& path, double timeout_sec,
                                                      double interval) override {
        asked("wait_until_exists", path + " " + std::to_string(static_cast<int>(timeout_sec)) +
                                       " " + std::to_string(static_cast<int>(interval)));
        return item_at(path);
    }
    void wait_until_gone(const std::string& path, std::chrono::milliseconds limit) override {
        asked("wait_until_gone", path + " " + std::to_string(limit.count()));
    }
    std::vector<graph::Permission> list_permissions(const std::string& item_id) override {
        asked("list_permissions", item_id);
        std::vector<graph::Permission> listed = s_->permissions[item_id];
        for (const std::string& above : folders_above(item_id)) {
            for (graph::Permission perm : s_->permissions[above]) {
                if (perm.link) {
                    perm.inherited = s_->type == "personal";
                    listed.push_back(perm);
                }
            }
        }
        return listed;
    }
    graph::CreatedLink create_link(const std::string& item_id, const std::string& link_type,
                                   const std::optional<std::string>& expiration_iso,
                                   const std::string& scope) override {
        asked("create_link", item_id + " " + link_type + " " + expiration_iso.value_or("-") +
                                 (scope == "anonymous" ? "" : " " + scope));
        if (scope == "anonymous" && s_->anonymous_links_forbidden) {
            throw graph::Error(
                "OneDrive verweigert den Zugriff (create_link, HTTP 403, accessDenied)", 403,
                "accessDenied");
        }
        auto& own = s_->permissions[item_id];
        for (const graph::Permission& perm : own) {
            if (perm.link && perm.link->type == link_type && perm.link->scope == scope) {
                return graph::CreatedLink{perm.link->web_url, perm.id};
            }
        }
        const std::string id = "L" + std::to_string(++s_->links_made);
        own.push_back(graph::Permission{id, graph::Link{link_type, scope, s_->new_link_url}, false,
                                        expiration_iso.value_or("")});
        return graph::CreatedLink{s_->new_link_url, id};
    }
    // The service refuses to revoke an inherited link on the item that inherits it.
    void delete_permission(const std::string& item_id, const std::string& permission_id) override {
        asked("delete_permission", item_id + " " + permission_id);
        auto& own = s_->permissions[item_id];
        if (std::erase_if(own, [&](const auto& perm) { return perm.id == permission_id; }) == 0) {
            throw graph::Error("OneDrive verweigert den Zugriff (delete_permission, HTTP 403)",
                               403);
        }
    }
    void delete_item(const std::string& item_id) override {
        asked("delete_item", item_id);
        std::erase_if(s_->items, [&](const auto& entry) { return entry.second == item_id; });
    }

  private:
    // Notes the request, then fails it with a 503 when it is the failing one, or cancels in it.
    void asked(const std::string& op, const std::string& what) {
        arrive();
        s_->calls.push_back(what.empty() ? op : op + " " + what);
        if (s_->cancelled_in && *s_->cancelled_in == op) {
            throw Cancelled{};
        }
        if (s_->failing && *s_->failing == op) {
            throw graph::Error(op + " fehlgeschlagen (HTTP 503)", 503);
        }
        if (auto it = s_->throttled.find(op); it != s_->throttled.end() && it->second > 0) {
            --it->second;
            throw graph::Error("OneDrive ist überlastet (" + op + ", HTTP 429)", 429);
        }
    }
    // The uploads whose time has come are items now.
    void arrive() {
        if (s_->uploading.empty()) {
            return;
        }
        const auto now = s_->now();
        for (auto it = s_->uploading.begin(); it != s_->uploading.end();) {
            if (it->second.shows <= now) {
                s_->items[it->first] = it->second.id;
                it = s_->uploading.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The ids of the items at the folders above the item's path.
    std::vector<std::string> folders_above(const std::string& item_id) const {
        std::vector<std::string> ids;
        for (const auto& [at, id] : s_->items) {
            if (id != item_id) {
                continue;
            }
            for (auto slash = at.rfind('/'); slash != std::string::npos && slash > 0;
                 slash = at.rfind('/', slash - 1)) {
                if (const auto above = item_at(at.substr(0, slash))) {
                    ids.push_back(above->id);
                }
            }
        }
        return ids;
    }
    std::optional<graph::DriveItem> item_at(const std::string& path) const {
        if (const auto it = s_->items.find(path); it != s_->items.end()) {
            return graph::DriveItem{it->second, it->first};
        }
        return std::nullopt;
    }

    std::shared_ptr<DriveState> s_;
};

}  // namespace parvelo::testing
