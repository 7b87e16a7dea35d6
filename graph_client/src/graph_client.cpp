// SPDX-License-Identifier: MIT
#include "graph_client/graph_client.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/percent.h"
#include "base/text.h"
#include "graph_client/answers.h"
#include "http/session.h"

namespace parvelo::graph {

using json = nlohmann::json;

namespace {

using ordered_json = nlohmann::ordered_json;

// The operations' names, as the detail of their failures gives them.
constexpr const char* GET_ITEM = "get_item_by_path";
// Names the request in failure details. One name may serve several callers: the look-ups, single
// or many, report as get_item_by_path, and owner() fails as drive_id because both read the same
// answer.
constexpr const char* LIST_PERMISSIONS = "list_permissions";
constexpr const char* CREATE_LINK = "create_link";
constexpr const char* DRIVE_ID = "drive_id";

// Statuses from 400 to 599 count as errors. A 202 or 302 passes, so callers that need a body must
// still cope with one that is empty or not JSON.
bool is_error_status(long status) {
    return status >= 400 && status <= 599;
}

// An id goes into the URL as one segment: a "/", "?" or "#" in it must not change which
// resource a request (a DELETE above all) addresses.
std::string id_segment(const std::string& id) {
    return percent_encode(id, Percent::component);
}

// What an error status means, in the user's words.
const char* refusal(long status) {
    // The named statuses come first and the ranges catch the rest: 503 reads as a fault of the
    // service, while 400 or 409 reads as a declined request.
    switch (status) {
        case 401:
            return "OneDrive nimmt die Anmeldung nicht an";
        case 403:
            return "OneDrive verweigert den Zugriff";
        case 404:
            return "OneDrive findet das Element nicht";
        case 429:
            return "OneDrive ist überlastet";
        default:
            return status >= 500 ? "OneDrive ist gestört" : "OneDrive lehnt die Anfrage ab";
    }
}

// One answer of one operation, read member by member. A member that is absent or null counts
// as none; one of another type makes the whole answer unreadable.
class Reading {
  public:
    // The operation's name is copied, but the response is only referenced, so a Reading must not
    // outlive the response it was built on.
    Reading(const char* op, const http::Response& response)
        : op_(op), status_(response.status), response_(response) {}

    // ", HTTP 200" after the operation: what every failure of this answer carries.
    std::string detail() const { return op_ + ", HTTP " + std::to_string(status_); }

    // The status travels in the Error as well as in the text, so callers can branch on it without
    // parsing the message.
    [[noreturn]] void fail(const std::string& what) const {
        throw Error(what + " (" + detail() + ")", status_);
    }
    [[noreturn]] void unreadable(const std::string& why) const {
        throw Error("OneDrive-Antwort nicht lesbar (" + detail() + ", " + why + ")", status_);
    }

    // The drive's error answer: {"error": {"code": …, "message": …}}, both optional.
    [[noreturn]] void fail_status() const {
        // Parsing without exceptions turns a body that is not JSON, such as a proxy's HTML page,
        // into a discarded value. That is no object, so code and message stay empty and the
        // refusal for the status is still reported.
        const json answer = json::parse(response_.body, nullptr, false);
        const json* error = answer.is_object() ? find(answer, "error") : nullptr;
        // Lenient on purpose, unlike text(): a member of the wrong type counts as empty here,
        // because calling the answer unreadable would hide the error status that matters more.
        auto text_of = [&](const char* name) {
            const json* value = error && error->is_object() ? find(*error, name) : nullptr;
            return value && value->is_string() ? value->get<std::string>() : std::string();
        };
        const std::string code = text_of("code");
        const std::string message = text_of("message");
        // The drive's messages may span lines; the log line may not.
        const std::string said =
            one_line(code + (code.empty() || message.empty() ? "" : ": ") + message);
        // For delete_item answered with 404, code "itemNotFound" and message "Gone", the text is
        // "OneDrive findet das Element nicht (delete_item, HTTP 404, itemNotFound: Gone)". With
        // neither code nor message the last part and its comma drop out. The code is also handed
        // to the Error on its own.
        throw Error(std::string(refusal(status_)) + " (" + detail() +
                        (said.empty() ? "" : ", " + said) + ")",
                    status_, code);
    }

    // Runs before the body is read as a result. Otherwise an error answer, which is a JSON object
    // too, would pass for a result with its members absent.
    void check_status() const {
        if (is_error_status(status_)) {
            fail_status();
        }
    }

    // Returns the parsed answer by value. Keep it in a variable for as long as pointers from
    // find() or the other object() are in use, since they point into it.
    json object() const {
        json answer = json::parse(response_.body, nullptr, false);
        if (answer.is_discarded()) {
            unreadable("kein gültiges JSON");
        }
        if (!answer.is_object()) {
            unreadable("kein JSON-Objekt");
        }
        return answer;
    }

    // Folds absent and null into nullptr, so callers test only once. The pointer refers into the
    // given object and owns nothing.
    static const json* find(const json& object, const char* name) {
        const auto it = object.find(name);
        return it == object.end() || it->is_null() ? nullptr : &*it;
    }

    // `shown` names the member in a failure, such as "value[2].link.webUrl".
    std::string text(const json& object, const char* name, const std::string& shown) const {
        const json* value = find(object, name);
        if (value == nullptr) {
            return {};
        }
        if (!value->is_string()) {
            unreadable(shown + " ist kein Text");
        }
        return value->get<std::string>();
    }

    // nullptr means absent or null; a result that is not null is certain to be an object, so its
    // members can be read without another check.
    const json* object(const json& parent, const char* name, const std::string& shown) const {
        const json* value = find(parent, name);
        if (value != nullptr && !value->is_object()) {
            unreadable(shown + " ist kein Objekt");
        }
        return value;
    }

  private:
    std::string op_;
    long status_;
    const http::Response& response_;
};

// Seconds as given by callers, kept finite and non-negative so that the conversion is defined.
std::chrono::milliseconds to_millis(double seconds) {
    // One year, or 31,536,000,000 ms, which fits the 64-bit count and can still be added to a
    // steady_clock time.
    constexpr double MAX_SECONDS = 365.0 * 24 * 3600;
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // up as 0 along with zero and negative values.
    if (!(seconds > 0)) {
        return std::chrono::milliseconds(0);
    }
    // The cap is applied before the multiplication, so infinity becomes one year. The cast
    // truncates: 2.5 gives 2500 ms and 0.0004 gives 0.
    return std::chrono::milliseconds(
        static_cast<std::int64_t>(std::min(seconds, MAX_SECONDS) * 1000.0));
}

}  // namespace

// The third member stays empty here, and the GraphClient constructor fills in only now and sleep,
// so a client with this clock has no tick.
WaitClock WaitClock::system() {
    return {[] { return std::chrono::steady_clock::now(); },
            [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
            {}};
}

// Only a 200 is read for an item. An item without an id is a failure rather than "not found", so a
// garbled answer can't be mistaken for a free path.
PathLookup lookup_answer(const http::Response& response) {
    const Reading reading(GET_ITEM, response);
    if (response.status == 200) {
        DriveItem item{reading.text(reading.object(), "id", "id")};
        if (item.id.empty()) {
            reading.fail("OneDrive-Antwort ohne Element-ID");
        }
        return {PathLookup::found, std::move(item), response.status};
    }
    // Must come before check_status(), which would throw on 404 as on any other error status.
    if (response.status == 404) {
        return {PathLookup::not_found, std::nullopt, response.status};
    }
    reading.check_status();
    return {PathLookup::other, std::nullopt, response.status};
}

// Strict about types but lenient about absence: one entry that is no object, or has a member of
// the wrong type, fails the whole list, while a missing id or link member just stays empty.
// Callers never get a partly read list.
std::vector<Permission> permissions_answer(const http::Response& response) {
    const Reading reading(LIST_PERMISSIONS, response);
    reading.check_status();
    const json answer = reading.object();
    const json* value = Reading::find(answer, "value");
    if (value == nullptr) {
        return {};
    }
    if (!value->is_array()) {
        reading.unreadable("value ist keine Liste");
    }
    std::vector<Permission> permissions;
    for (std::size_t i = 0; i < value->size(); ++i) {
        const json& entry = (*value)[i];
        // Gives failures the exact place, so a numeric webUrl in the third entry is reported as
        // "value[2].link.webUrl ist kein Text".
        const std::string shown = "value[" + std::to_string(i) + "]";
        if (!entry.is_object()) {
            reading.unreadable(shown + " ist kein Objekt");
        }
        Permission permission{reading.text(entry, "id", shown + ".id"), std::nullopt};
        // A permission without a link object keeps link as nullopt, which tells it apart from a
        // link whose members are merely empty.
        if (const json* link = reading.object(entry, "link", shown + ".link")) {
            permission.link = Link{reading.text(*link, "type", shown + ".link.type"),
                                   reading.text(*link, "scope", shown + ".link.scope"),
                                   reading.text(*link, "webUrl", shown + ".link.webUrl")};
        }
        permissions.push_back(std::move(permission));
    }
    return permissions;
}

// An answer without link or webUrl gives an empty string instead of a failure, so the caller has
// to check for it.
CreatedLink link_answer(const http::Response& response) {
    const Reading reading(CREATE_LINK, response);
    reading.check_status();
    const json answer = reading.object();
    const json* link = reading.object(answer, "link", "link");
    return {link ? reading.text(*link, "webUrl", "link.webUrl") : std::string()};
}

std::string drive_answer(const http::Response& response) {
    return drive_facts_answer(response).id;
}

// The id is required and its absence fails the answer. The owner is optional: whatever is missing
// or of another type leaves an empty string.
DriveFacts drive_facts_answer(const http::Response& response) {
    const Reading reading(DRIVE_ID, response);
    reading.check_status();
    const json answer = reading.object();
    DriveFacts facts;
    facts.id = reading.text(answer, "id", "id");
    if (facts.id.empty()) {
        reading.fail("OneDrive-Antwort ohne Laufwerks-ID");
    }
    // Accepts a null parent, so the steps from owner to user to a name can be chained without a
    // check between them. A JSON null is returned as found and then dropped by the is_string()
    // test.
    const auto member = [](const json* parent, const char* name) -> const json* {
        if (parent == nullptr || !parent->is_object()) {
            return nullptr;
        }
        const auto it = parent->find(name);
        return it == parent->end() ? nullptr : &*it;
    };
    const json* user = member(member(&answer, "owner"), "user");
    const auto text = [&](const char* name) {
        const json* value = member(user, name);
        return value != nullptr && value->is_string() ? one_line(value->get<std::string>())
                                                      : std::string();
    };
    facts.owner = {text("displayName"), text("email")};
    return facts;
}

// Success needs nothing from the body. A 404 is an error here, so deleting something already gone
// throws with status 404.
void check_answer(const std::string& op, const http::Response& response) {
    Reading(op.c_str(), response).check_status();
}

struct GraphClient::Http {
    Http(const std::string& token, RenewToken renew_token)
        : session(authorization(token)), renew(std::move(renew_token)) {}

    static std::vector<std::string> authorization(const std::string& token) {
        return {"Authorization: Bearer " + token};
    }

    // Makes at most two attempts. The second happens only after a 401 and a successful renewal;
    // any other status goes back as it is, for the answer functions to judge.
    http::Response send(const std::string& op, const std::string& method, const std::string& url,
                        const std::optional<http::Body>& body = std::nullopt) {
        http::Response response = once(op, method, url, body);
        if (response.status != 401 || !renew) {
            return response;
        }
        // A token revoked before its expiry; renewing it is worth one more try of this request.
        if (!renew_token()) {
            return response;
        }
        response = once(op, method, url, body);
        // A fresh token refused as well means renewing doesn't help. Clearing renew stops later
        // requests of this client from asking again.
        if (response.status == 401) {
            renew = nullptr;
        }
        return response;
    }

    // Sends a renewed token from now on; without one, asks for no more.
    bool renew_token() {
        // The callback may return none when it can't supply a token. The old header then stays in
        // use and the callback is dropped for the client's remaining life.
        const std::optional<std::string> token = renew();
        if (!token) {
            renew = nullptr;
            return false;
        }
        session.set_headers(authorization(*token));
        return true;
    }

    // One attempt without a retry. Only transport failures become an Error here; an answer with an
    // error status is returned normally.
    http::Response once(const std::string& op, const std::string& method, const std::string& url,
                        const std::optional<http::Body>& body) {
        try {
            return session.request(method, url, body);
        } catch (const http::Error& e) {
            throw unreachable(op, e);
        }
    }

    // Status 0 marks that no answer arrived. Static, so that look_up_all can build the same Error
    // without throwing it.
    static Error unreachable(const std::string& op, const http::Error& e) {
        return Error(
            std::string(e.kind() == http::Error::Kind::refused ? "OneDrive-Adresse nicht zulässig ("
                                                               : "OneDrive nicht erreichbar (") +
                op + ": " + e.detail() + ")",
            0);
    }

    // For one of several requests under way at once that was answered with 401: whether to make
    // it once more. The token is renewed at most once for all of them, since those sent before
    // the renewal carried the old one; a request refused again ends the renewals.
    bool repeat_refused(bool repeated_before) {
        if (!renew) {
            return false;
        }
        // This request has already had its second try, so it is not repeated again. That bounds
        // each look-up to one repeat and keeps the batch from looping on a token the drive
        // refuses.
        if (repeated_before) {
            renew = nullptr;
            return false;
        }
        // If three look-ups come back with 401, the first renews the token and the other two find
        // the flag set and are simply sent again.
        if (!renewed_for_all) {
            if (!renew_token()) {
                return false;
            }
            renewed_for_all = true;
        }
        return true;
    }

    http::Session session;
    RenewToken renew;
    // Belongs to one batch: look_up_all resets it at its start, so a later batch may renew again.
    bool renewed_for_all = false;
};

GraphClient::GraphClient(std::string access_token, std::string service_root, WaitClock clock,
                         RenewToken renew)
    : http_(std::make_unique<Http>(access_token, std::move(renew))),
      root_(std::move(service_root)),
      clock_(std::move(clock)) {
    // "…/v1.0/" from a settings file would otherwise give "//me/drive".
    while (!root_.empty() && root_.back() == '/') {
        root_.pop_back();
    }
    // Lets a caller set only part of the clock; an empty std::function would throw when called in
    // the waits.
    const WaitClock fallback = WaitClock::system();
    if (!clock_.now) {
        clock_.now = fallback.now;
    }
    if (!clock_.sleep) {
        clock_.sleep = fallback.sleep;
    }
    http_->session.set_tick(clock_.tick);
}

GraphClient::~GraphClient() = default;

const DriveFacts& GraphClient::facts() {
    // Asked once per client, then served from the stored value. A failed request throws before the
    // assignment, so nothing is stored and the next call tries again. The returned reference
    // points into this client.
    if (!facts_) {
        facts_ = drive_facts_answer(http_->send(DRIVE_ID, "GET", root_ + "/me/drive"));
    }
    return *facts_;
}

const std::string& GraphClient::drive_id() {
    return facts().id;
}

DriveOwner GraphClient::owner() {
    return facts().owner;
}

// The path is joined directly after "root:", so it has to begin with "/", as in
// "/Bilder/Share/K_1".
PathLookup GraphClient::look_up(const std::string& path) {
    return lookup_answer(http_->send(
        GET_ITEM, "GET", root_ + "/me/drive/root:" + percent_encode(path, Percent::path)));
}

void GraphClient::look_up_all(
    const std::vector<std::string>& paths,
    const std::function<void(std::size_t index, const LookUpResult&)>& answered) {
    // Built in the order of paths, so the index the session reports is also the index of the path
    // passed on to answered.
    std::vector<http::Request> requests;
    requests.reserve(paths.size());
    for (const std::string& path : paths) {
        requests.push_back(
            {"GET", root_ + "/me/drive/root:" + percent_encode(path, Percent::path), std::nullopt});
    }
    // One flag per path, since each look-up is allowed a repeat of its own even though the token
    // renewal is shared.
    std::vector<bool> repeated(paths.size(), false);
    http_->renewed_for_all = false;
    // The handler returns true to have the request made once more and false when it is finished.
    // answered is called only in the second case, so a 401 that gets repeated is not reported to
    // the caller.
    http_->session.request_all(
        requests, LOOK_UPS_IN_FLIGHT,
        [&](std::size_t i, const http::Response* response, const http::Error* error) {
            LookUpResult result;
            if (error != nullptr) {
                result.failure = Http::unreachable(GET_ITEM, *error);
            } else if (response->status == 401 && http_->repeat_refused(repeated[i])) {
                repeated[i] = true;
                return true;
            } else {
                // Failures are stored per path instead of thrown, so one refused look-up doesn't
                // end the batch for the others.
                try {
                    result.answer = lookup_answer(*response);
                } catch (const Error& e) {
                    result.failure = e;
                }
            }
            answered(i, result);
            return false;
        });
}

std::optional<DriveItem> GraphClient::get_item_by_path(const std::string& path) {
    return look_up(path).item;
}

std::optional<DriveItem> GraphClient::wait_until_exists(const std::string& path, double timeout_sec,
                                                        double interval) {
    // With the defaults of 60 s and 2 s, and look-ups that take no time, the drive is asked at 0,
    // 2, … 58 s, which is 30 times. A timeout of 0 or less asks not even once and returns none.
    const auto deadline = clock_.now() + to_millis(timeout_sec);
    const auto pause = to_millis(interval);
    // The deadline is checked only before a look-up: one begun just in time still counts.
    while (clock_.now() < deadline) {
        // Only an answer without an item keeps the wait going. An error status other than 404, or
        // a lost connection, throws out of the wait at once.
        if (auto item = get_item_by_path(path)) {
            return item;
        }
        clock_.sleep(pause);
    }
    return std::nullopt;
}

// Asks about once a second and returns the same way whether the item is gone or the limit has
// passed, so a caller that must know has to look again. Errors from the look-up pass through.
void GraphClient::wait_until_gone(const std::string& path, std::chrono::milliseconds limit) {
    const auto deadline = clock_.now() + limit;
    while (clock_.now() < deadline && get_item_by_path(path)) {
        clock_.sleep(std::chrono::seconds(1));
    }
}

std::vector<Permission> GraphClient::list_permissions(const std::string& item_id) {
    return permissions_answer(
        http_->send(LIST_PERMISSIONS, "GET",
                    root_ + "/me/drive/items/" + id_segment(item_id) + "/permissions"));
}

CreatedLink GraphClient::create_link(const std::string& item_id, const std::string& link_type,
                                     const std::optional<std::string>& expiration_iso) {
    // The service reads the members in this order; ordered_json keeps it.
    ordered_json body;
    // "anonymous" makes a link that works without signing in, so whoever holds it has the access
    // that link_type grants.
    body["type"] = link_type;
    body["scope"] = "anonymous";
    // An empty string is treated like none: the member is left out rather than sent as an invalid
    // date.
    if (expiration_iso && !expiration_iso->empty()) {
        body["expirationDateTime"] = *expiration_iso;
    }
    return link_answer(http_->send(CREATE_LINK, "POST",
                                   root_ + "/me/drive/items/" + id_segment(item_id) + "/createLink",
                                   http::Body{"application/json", body.dump()}));
}

// Both ids are encoded separately, so the only slashes that divide the URL are those written here.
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
