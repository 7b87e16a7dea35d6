#pragma once
// The one place that talks to Microsoft Graph: the signed-in user's drive.
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace parvelo::graph {

inline constexpr const char* DEFAULT_GRAPH_URL = "https://graph.microsoft.com/v1.0";

// Clock and sleep of every wait, so that tests of a 60-second wait take milliseconds
// and the window can keep painting while it waits.
struct WaitClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    static WaitClock system();
};

// A failed request: the operation, the HTTP status (0 when none arrived) and, when the
// answer carried one, Graph's error code and message.
class GraphError : public std::runtime_error {
  public:
    GraphError(const std::string& what, long status) : std::runtime_error(what), status_(status) {}
    long status() const { return status_; }

  private:
    long status_;
};

// The drive's answer to a look-up by drive path.
struct PathLookup {
    enum Outcome {
        found,      // 200: the item is there
        not_found,  // 404: the drive says nothing exists at the path
        other,      // any other status below 400 (202, 204, a redirect): no item, no verdict
    };
    Outcome outcome = other;
    std::optional<nlohmann::json> item;  // when found
    long status = 0;
};

class GraphClient {
  public:
    explicit GraphClient(std::string access_token, std::string service_root = DEFAULT_GRAPH_URL,
                         WaitClock clock = WaitClock::system());
    ~GraphClient();
    GraphClient(const GraphClient&) = delete;
    GraphClient& operator=(const GraphClient&) = delete;

    // The drive's answer for a drive path such as "/Bilder/Share/K_1"; fails on an error
    // status other than 404.
    PathLookup look_up(const std::string& path);
    // The drive item at a drive path, or none on any answer but 200 (see look_up).
    std::optional<nlohmann::json> get_item_by_path(const std::string& path);
    std::optional<nlohmann::json> wait_until_exists(const std::string& path,
                                                    double timeout_sec = 60, double interval = 2);
    // The "value" array of the item's permissions (empty when absent).
    nlohmann::json list_permissions(const std::string& item_id);
    nlohmann::json create_link(const std::string& item_id, const std::string& link_type,
                               const std::optional<std::string>& expiration_iso);
    void delete_permission(const std::string& item_id, const std::string& permission_id);
    void delete_item(const std::string& item_id);

    const WaitClock& clock() const { return clock_; }

  private:
    struct Http;
    std::unique_ptr<Http> http_;
    std::string root_;
    WaitClock clock_;
};

// Percent-encodes each segment of a drive path (RFC 3986 unreserved characters stay).
std::string encode_drive_path(const std::string& path);

}  // namespace parvelo::graph
