#pragma once
// The cloud side of the sharing workflows: links, expiry, deletion of a recorded share.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "db/db.h"
#include "graph_client/graph_client.h"

namespace parvelo {

// "edit" for the second rights entry ("Bearbeiten"), "view" for any other.
std::string link_type_for_index(int rights_index);
// None for "Kein"; otherwise now (UTC) plus 7 or 30 days, to the second, with a trailing "Z".
std::optional<std::string> expiration_for_choice(const std::string& expiry_text,
                                                 std::chrono::system_clock::time_point now);
// Local time to the second without zone: 2024-03-05T09:05:12.
std::string local_iso_seconds(std::chrono::system_clock::time_point t);

// The first anonymous link of the wanted type in a permission list, whatever its expiry, as a
// link result; none when there is none.
std::optional<nlohmann::json> existing_link(const nlohmann::json& permissions,
                                            const std::string& link_type);
// Reuses the first anonymous link of the wanted type on the item, whatever its expiry;
// otherwise creates one. The result's "link"/"webUrl" holds the URL.
nlohmann::json create_link(graph::GraphClient& gc, const std::string& item_id,
                           const std::string& link_type,
                           const std::optional<std::string>& expiration_iso);
// "link" → "webUrl" of a link result, or empty text.
std::string web_url_of(const nlohmann::json& result);

// The history cleanup's view of the drive: only the drive's "not found" counts as absent;
// any other answer without an item leaves the verdict open, so the record stays.
class DrivePresence : public db::DriveLookup {
  public:
    explicit DrivePresence(graph::GraphClient& gc) : gc_(gc) {}
    db::Presence presence(const std::string& drive_path) override;

  private:
    graph::GraphClient& gc_;
};

// Removes one recorded share: its anonymous links and the item in the cloud (then waits up to
// 30 s for the drive to stop finding it), the local folder (silently, as far as it goes) and
// the record. Throws on the first failure of a request or of the record; a first look-up that
// neither finds the item nor is told it is gone is such a failure.
// A Cancelled from the wait's sleep ends the wait as its deadline would; the share is then done
// all the same, and the result is true, so that the caller handles no further share.
bool delete_recorded_share(graph::GraphClient& gc, const std::filesystem::path& onedrive,
                           std::int64_t rec_id, const std::string& drive_path);

}  // namespace parvelo
