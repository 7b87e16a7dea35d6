// SPDX-License-Identifier: MIT
#pragma once
// The one place that talks to Microsoft Graph: the signed-in user's drive.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graph/drive.h"
#include "graph/types.h"

namespace parvelo::graph {

// How many look-ups of look_up_all are under way at once.
inline constexpr std::size_t LOOK_UPS_IN_FLIGHT = 8;

// A new access token for one the drive refused with 401, or none when there is none to be had.
using RenewToken = std::function<std::optional<std::string>()>;

// The drive over Microsoft Graph. Every operation throws Error on failure.
class GraphClient : public Drive {
  public:
    // With `renew`, a request answered with 401 is made once more with the token it gives; a
    // second 401, or none from `renew`, fails as any error status does, and from then on this
    // client asks `renew` no more.
    GraphClient(std::string access_token, std::string service_root,
                WaitClock clock = WaitClock::system(), RenewToken renew = {});
    ~GraphClient() override;
    GraphClient(const GraphClient&) = delete;
    GraphClient& operator=(const GraphClient&) = delete;

    // The id of the signed-in user's drive, which tells one account's drive from another's;
    // asked once, then kept for the client's life.
    const std::string& drive_id() override;
    const std::string& drive_type() override;
    DriveOwner owner() override;
    // The drive's answer for a drive path such as "/Bilder/Share/K_1"; fails on an error
    // status other than 404.
    PathLookup look_up(const std::string& path) override;
    // look_up for every path, with up to LOOK_UPS_IN_FLIGHT of them under way at once over the
    // client's connections. `answered` hears of each path once, as its answer arrives, in any
    // order; a look-up refused with 401 is renewed and repeated as a single one is. What the tick
    // or `answered` throws stops the look-ups still under way and reaches the caller.
    void look_up_all(
        const std::vector<std::string>& paths,
        const std::function<void(std::size_t index, const LookUpResult&)>& answered) override;
    // Pages of $select'ed children, each next page by the drive's own link (only where it points
    // to this service root: the token goes with it).
    std::optional<std::vector<ChildItem>> list_children(const std::string& path) override;
    // In batches of up to 20 look-ups per request ("$batch"), several batches under way at once;
    // a look-up refused for now inside a batch goes into a later one, after the pause.
    void look_up_items(
        const std::vector<std::string>& item_ids,
        const std::function<void(std::size_t index, const LookUpResult&)>& answered) override;
    // The drive item at a drive path, or none on any answer but 200 (see look_up).
    std::optional<DriveItem> get_item_by_path(const std::string& path);
    std::optional<DriveItem> wait_until_exists(const std::string& path,
                                               double timeout_sec = SYNC_TIMEOUT_SECONDS,
                                               double interval = SYNC_INTERVAL_SECONDS) override;
    void wait_until_gone(const std::string& path, std::chrono::milliseconds limit) override;
    // The permissions of the item's one answer (empty when it lists none).
    std::vector<Permission> list_permissions(const std::string& item_id) override;
    // One request: a link of the type and scope, with the expiry when one is given.
    CreatedLink create_link(const std::string& item_id, const std::string& link_type,
                            const std::optional<std::string>& expiration_iso,
                            const std::string& scope) override;
    // A deletion repeated after its answer was lost, and then answered 404, is done.
    void delete_permission(const std::string& item_id, const std::string& permission_id) override;
    void delete_item(const std::string& item_id) override;

  private:
    void look_up_urls(const char* op, const std::vector<std::string>& urls,
                      const std::function<void(std::size_t index, const LookUpResult&)>& answered);
    struct Http;
    std::unique_ptr<Http> http_;
    std::string root_;
    WaitClock clock_;
    // The answer to GET /me/drive, asked once.
    const DriveFacts& facts();
    std::optional<DriveFacts> facts_;
};

}  // namespace parvelo::graph
