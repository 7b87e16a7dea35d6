#include "graph_client/graph_client.h"

#include <algorithm>
#include <thread>

#include "graph_client/answers.h"
#include "http/session.h"

namespace parvelo::graph {

using json = nlohmann::json;

namespace {

using ordered_json = nlohmann::ordered_json;

// The operations' names, as their failures begin.
constexpr const char* GET_ITEM = "get_item_by_path";
constexpr const char* LIST_PERMISSIONS = "list_permissions";
constexpr const char* CREATE_LINK = "create_link";

bool is_error_status(long status) {
    return status >= 400 && status <= 599;
}

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Percent-encodes every byte that is not unreserved; `keep_slash` leaves the separators of a
// drive path alone.
std::string percent_encode(const std::string& text, bool keep_slash) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c) || (keep_slash && c == '/')) {
            out += ch;
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    return out;
}

// An id goes into the URL as one segment: a "/", "?" or "#" in it must not change which
// resource a request (a DELETE above all) addresses.
std::string id_segment(const std::string& id) {
    return percent_encode(id, false);
}

// The service's own words on one line: the failure becomes one line of the activity log, and
// the service's messages may span several.
std::string one_line(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20) {
            c = ' ';
        }
    }
    return text;
}

// " (code: message)" from a Graph error answer, or nothing when the body has neither.
std::string error_detail(const std::string& body) {
    const json answer = json::parse(body, nullptr, false);
    if (!answer.is_object()) {
        return {};
    }
    const auto error = answer.find("error");
    if (error == answer.end() || !error->is_object()) {
        return {};
    }
    auto text_member = [&](const char* name) {
        const auto it = error->find(name);
        return it != error->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string code = text_member("code");
    const std::string message = text_member("message");
    if (code.empty() && message.empty()) {
        return {};
    }
    if (code.empty() || message.empty()) {
        return " (" + one_line(code + message) + ")";
    }
    return " (" + one_line(code + ": " + message) + ")";
}

[[noreturn]] void fail_status(const std::string& op, const http::Response& response) {
    throw GraphError(op + ": HTTP " + std::to_string(response.status) + error_detail(response.body),
                     response.status);
}

json read_object(const std::string& op, const http::Response& response) {
    json answer = json::parse(response.body, nullptr, false);
    if (answer.is_discarded()) {
        throw GraphError(
            op + ": HTTP " + std::to_string(response.status) + " answer is not valid JSON",
            response.status);
    }
    if (!answer.is_object()) {
        throw GraphError(
            op + ": HTTP " + std::to_string(response.status) + " answer is not a JSON object",
            response.status);
    }
    return answer;
}

// Seconds as given by callers, kept finite and non-negative so that the conversion is defined.
std::chrono::milliseconds to_millis(double seconds) {
    constexpr double MAX_SECONDS = 365.0 * 24 * 3600;
    if (!(seconds > 0)) {
        return std::chrono::milliseconds(0);
    }
    return std::chrono::milliseconds(
        static_cast<std::int64_t>(std::min(seconds, MAX_SECONDS) * 1000.0));
}

}  // namespace

WaitClock WaitClock::system() {
    return {[] { return std::chrono::steady_clock::now(); },
            [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

PathLookup lookup_answer(const http::Response& response) {
    const std::string op = GET_ITEM;
    if (response.status == 200) {
        return {PathLookup::found, read_object(op, response), response.status};
    }
    if (response.status == 404) {
        return {PathLookup::not_found, std::nullopt, response.status};
    }
    if (is_error_status(response.status)) {
        fail_status(op, response);
    }
    return {PathLookup::other, std::nullopt, response.status};
}

json permissions_answer(const http::Response& response) {
    const std::string op = LIST_PERMISSIONS;
    check_answer(op, response);
    const json answer = read_object(op, response);
    const auto value = answer.find("value");
    if (value == answer.end()) {
        return json::array();
    }
    if (!value->is_array()) {
        throw GraphError(
            op + ": HTTP " + std::to_string(response.status) + " answer's \"value\" is not a list",
            response.status);
    }
    return *value;
}

json link_answer(const http::Response& response) {
    const std::string op = CREATE_LINK;
    check_answer(op, response);
    return read_object(op, response);
}

void check_answer(const std::string& op, const http::Response& response) {
    if (is_error_status(response.status)) {
        fail_status(op, response);
    }
}

std::string encode_drive_path(const std::string& path) {
    return percent_encode(path, true);
}

struct GraphClient::Http {
    explicit Http(const std::string& token) : session("Authorization: Bearer " + token) {}

    http::Response send(const std::string& op, const std::string& method, const std::string& url,
                        const std::optional<http::Body>& body = std::nullopt) {
        try {
            return session.request(method, url, body);
        } catch (const std::runtime_error& e) {
            throw GraphError(op + ": " + e.what(), 0);
        }
    }

    http::Session session;
};

GraphClient::GraphClient(std::string access_token, std::string service_root, WaitClock clock)
    : http_(std::make_unique<Http>(access_token)),
      root_(std::move(service_root)),
      clock_(std::move(clock)) {
    // "…/v1.0/" from a settings file would otherwise give "//me/drive".
    while (!root_.empty() && root_.back() == '/') {
        root_.pop_back();
    }
    const WaitClock fallback = WaitClock::system();
    if (!clock_.now) {
        clock_.now = fallback.now;
    }
    if (!clock_.sleep) {
        clock_.sleep = fallback.sleep;
    }
}

GraphClient::~GraphClient() = default;

PathLookup GraphClient::look_up(const std::string& path) {
    const std::string op = GET_ITEM;
    return lookup_answer(
        http_->send(op, "GET", root_ + "/me/drive/root:" + encode_drive_path(path)));
}

std::optional<json> GraphClient::get_item_by_path(const std::string& path) {
    return look_up(path).item;
}

std::optional<json> GraphClient::wait_until_exists(const std::string& path, double timeout_sec,
                                                   double interval) {
    const auto deadline = clock_.now() + to_millis(timeout_sec);
    const auto pause = to_millis(interval);
    // The deadline is checked only before a look-up: one begun just in time still counts.
    while (clock_.now() < deadline) {
        if (auto item = get_item_by_path(path)) {
            return item;
        }
        clock_.sleep(pause);
    }
    return std::nullopt;
}

json GraphClient::list_permissions(const std::string& item_id) {
    const std::string op = LIST_PERMISSIONS;
    return permissions_answer(
        http_->send(op, "GET", root_ + "/me/drive/items/" + id_segment(item_id) + "/permissions"));
}

json GraphClient::create_link(const std::string& item_id, const std::string& link_type,
                              const std::optional<std::string>& expiration_iso) {
    const std::string op = CREATE_LINK;
    // The service reads the members in this order; ordered_json keeps it.
    ordered_json body;
    body["type"] = link_type;
    body["scope"] = "anonymous";
    if (expiration_iso && !expiration_iso->empty()) {
        body["expirationDateTime"] = *expiration_iso;
    }
    return link_answer(http_->send(op, "POST",
                                   root_ + "/me/drive/items/" + id_segment(item_id) + "/createLink",
                                   http::Body{"application/json", body.dump()}));
}

void GraphClient::delete_permission(const std::string& item_id, const std::string& permission_id) {
    const std::string op = "delete_permission";
    check_answer(op, http_->send(op, "DELETE",
                                 root_ + "/me/drive/items/" + id_segment(item_id) +
                                     "/permissions/" + id_segment(permission_id)));
}

void GraphClient::delete_item(const std::string& item_id) {
    const std::string op = "delete_item";
    check_answer(op, http_->send(op, "DELETE", root_ + "/me/drive/items/" + id_segment(item_id)));
}

}  // namespace parvelo::graph
