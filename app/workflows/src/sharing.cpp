/*
 * Turns rights and expiry choices into request values, finds or creates anonymous links on a drive
 * item, and takes a recorded share down again. A link travels as JSON of the form {"link":
 * {"webUrl": …}}: create_link hands on either what existing_link picked from the permissions or
 * the client's own answer, and web_url_of reads the URL from both. Deletion goes from the cloud to
 * the local folder to the record, so a failed request leaves the record for another try.
 */
#include "workflows/sharing.h"

#include "base/progress.h"
#include "db/db.h"
#include "workflows/paths.h"
#include "workflows/time_text.h"

namespace parvelo {

using json = nlohmann::json;

std::string link_type_for_index(int rights_index) {
    return rights_index == 1 ? "edit" : "view";
}

std::optional<std::string> expiration_for_choice(const std::string& expiry_text,
                                                 std::chrono::system_clock::time_point now) {
    if (expiry_text == "Kein") {
        return std::nullopt;
    }
    // A 7 anywhere in the text means seven days; all other texts, the empty one included, mean 30.
    // With 7, 2024-03-05T09:05:12Z becomes 2024-03-12T09:05:12Z.
    const int days = expiry_text.find('7') != std::string::npos ? 7 : 30;
    return time_text(now + std::chrono::days(days), "%Y-%m-%dT%H:%M:%SZ", true);
}

std::string local_iso_seconds(std::chrono::system_clock::time_point t) {
    return time_text(t, "%Y-%m-%dT%H:%M:%S", false);
}

std::optional<json> existing_link(const json& permissions, const std::string& link_type) {
    for (const auto& perm : permissions) {
        if (!perm.is_object() || !perm.contains("link") || !perm["link"].is_object()) {
            continue;
        }
        const auto& link = perm["link"];
        // The null defaults let a missing or oddly typed scope or type simply compare unequal,
        // where a string default would throw on a wrong type.
        if (link.value("scope", json()) == "anonymous" && link.value("type", json()) == link_type) {
            return json{{"link", {{"webUrl", link.value("webUrl", json(""))}}}};
        }
    }
    return std::nullopt;
}

// expiration_iso reaches only a newly created link; a reused one keeps its own expiry.
json create_link(graph::GraphClient& gc, const std::string& item_id, const std::string& link_type,
                 const std::optional<std::string>& expiration_iso) {
    if (auto link = existing_link(gc.list_permissions(item_id), link_type)) {
        return *link;
    }
    return gc.create_link(item_id, link_type, expiration_iso);
}

std::string web_url_of(const json& result) {
    if (!result.is_object() || !result.contains("link") || !result["link"].is_object()) {
        return {};
    }
    const auto& url = result["link"].value("webUrl", json(""));
    return url.is_string() ? url.get<std::string>() : std::string{};
}

db::Presence DrivePresence::presence(const std::string& drive_path) {
    switch (gc_.look_up(drive_path).outcome) {
        case graph::PathLookup::found:
            return db::Presence::present;
        case graph::PathLookup::not_found:
            return db::Presence::absent;
        case graph::PathLookup::other:
            break;
    }
    return db::Presence::unknown;
}

bool delete_recorded_share(graph::GraphClient& gc, const std::filesystem::path& onedrive,
                           std::int64_t rec_id, const std::string& drive_path) {
    bool cancelled = false;
    const graph::PathLookup first = gc.look_up(drive_path);
    // Thrown before anything is deleted, so cloud, folder and record are all still as they were.
    if (first.outcome == graph::PathLookup::other) {
        throw std::runtime_error("OneDrive gab keine eindeutige Antwort zum Ordner (HTTP " +
                                 std::to_string(first.status) + ")");
    }
    // Without an item the cloud part is skipped, but the local folder and the record still go.
    if (const auto& item = first.item) {
        const std::string item_id = item->at("id").get<std::string>();
        // Links go first, while the item they hang on still exists. A permission without a usable
        // id is passed over.
        for (const auto& perm : gc.list_permissions(item_id)) {
            if (!perm.is_object() || !perm.contains("link") || !perm["link"].is_object()) {
                continue;
            }
            const auto id = perm.value("id", json(""));
            if (perm["link"].value("scope", json()) == "anonymous" && id.is_string() &&
                !id.get<std::string>().empty()) {
                gc.delete_permission(item_id, id.get<std::string>());
            }
        }
        gc.delete_item(item_id);

        // The drive may keep answering for the path a little while after the deletion.
        const auto& clock = gc.clock();
        const auto deadline = clock.now() + std::chrono::seconds(30);
        try {
            // Other exceptions than Cancelled leave from here with the item deleted and the record
            // kept; a later call that is told the path is gone then finishes the rest.
            while (clock.now() < deadline && gc.get_item_by_path(drive_path)) {
                clock.sleep(std::chrono::seconds(1));
            }
        } catch (const Cancelled&) {
            // The item is deleted: the wait ends as at its deadline, and the share is done.
            cancelled = true;
        }
    }

    try {
        // The path is checked to lie in the share area before the recursive removal starts; a
        // throw from the check means nothing local is touched.
        remove_tree_ignoring_errors(ensure_rel_under_share(onedrive, drive_path));
    } catch (const std::exception&) {
        // A local folder that is gone or not ours is no reason to keep the record.
    }

    // Comes last, and is reached after a cancelled wait too.
    db::delete_share(rec_id);
    return cancelled;
}

}  // namespace parvelo
