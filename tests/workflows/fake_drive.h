// SPDX-License-Identifier: MIT
#pragma once
// A drive in memory for the workflows: the items it shows by drive path, their permissions, and
// every request made of it, in order, as one short line each.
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
#include "graph_client/drive.h"

namespace parvelo::testing {

// What the fake drive holds and was asked, apart from it, so that a test can look at it after
// the workflow has dropped the drive.
struct DriveState {
    std::string id = "drive-1";
    graph::DriveOwner owner;
    std::map<std::string, std::string> items;                           // drive path → item id
    std::map<std::string, std::vector<graph::Permission>> permissions;  // by item id
    std::string new_link_url = "https://1drv.ms/neu";
    std::set<std::string> undecided;     // drive paths that look-ups answer 202, without a verdict
    std::optional<std::string> failing;  // the operation that fails with a 503
    // How many times each operation is refused with a 429 (as a client that gave up after its
    // pauses reports it) before it is answered.
    std::map<std::string, int> throttled;
    std::size_t page_size = 200;              // children per page of list_children
    std::optional<std::string> cancelled_in;  // the operation in which the user cancels
    std::vector<std::string> calls;
};

class FakeDrive : public graph::Drive {
  public:
    explicit FakeDrive(std::shared_ptr<DriveState> state) : s_(std::move(state)) {}

    const std::string& drive_id() override {
        asked("drive_id", "");
        return s_->id;
    }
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
                        answer = {graph::PathLookup::found, graph::DriveItem{id}, 200};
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
        return s_->permissions[item_id];
    }
    graph::CreatedLink create_link(const std::string& item_id, const std::string& link_type,
                                   const std::optional<std::string>& expiration_iso) override {
        asked("create_link", item_id + " " + link_type + " " + expiration_iso.value_or("-"));
        return graph::CreatedLink{s_->new_link_url};
    }
    void delete_permission(const std::string& item_id, const std::string& permission_id) override {
        asked("delete_permission", item_id + " " + permission_id);
    }
    void delete_item(const std::string& item_id) override {
        asked("delete_item", item_id);
        std::erase_if(s_->items, [&](const auto& entry) { return entry.second == item_id; });
    }

  private:
    // Notes the request, then fails it with a 503 when it is the failing one, or cancels in it.
    void asked(const std::string& op, const std::string& what) {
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
    std::optional<graph::DriveItem> item_at(const std::string& path) const {
        if (const auto it = s_->items.find(path); it != s_->items.end()) {
            return graph::DriveItem{it->second};
        }
        return std::nullopt;
    }

    std::shared_ptr<DriveState> s_;
};

}  // namespace parvelo::testing
