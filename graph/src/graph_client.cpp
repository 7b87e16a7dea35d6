// SPDX-License-Identifier: MIT
#include "graph/graph_client.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/percent.h"
#include "base/text.h"
#include "graph/answers.h"
#include "http/session.h"

namespace parvelo::graph {

using json = nlohmann::json;

namespace {

using ordered_json = nlohmann::ordered_json;

// The operations' names, as the detail of their failures gives them.
constexpr const char* GET_ITEM = "get_item_by_path";
constexpr const char* LIST_PERMISSIONS = "list_permissions";
constexpr const char* CREATE_LINK = "create_link";
// Two decoders report under this name: drive_answer goes through drive_facts_answer, so a failure
// while reading the owner or the type also says "drive_id".
constexpr const char* DRIVE_ID = "drive_id";
constexpr const char* LIST_CHILDREN = "list_children";
// Names one look-up inside a batch; a batch request that fails as a whole reports under BATCH
// instead, so the detail tells the two apart.
constexpr const char* GET_ITEM_BY_ID = "get_item_by_id";

// What a listing of children asks for: the members the program reads, and pages as large as
// the service gives, so that a share area of hundreds of folders takes a request or two.
constexpr const char* CHILDREN_QUERY = "?$select=id,name&$top=1000";

// Both ends count: 400 and 599 are errors, 399 and 600 are not. A status of 0, which inner_answer
// gives for an entry without a usable status, is no error either and ends as "other" in
// item_answer.
bool is_error_status(long status) {
    return status >= 400 && status <= 599;
}

// An id goes into the URL as one segment: a "/", "?" or "#" in it must not change which
// resource a request (a DELETE above all) addresses.
std::string id_segment(const std::string& id) {
    // With component encoding an id "a/b" becomes "a%2Fb" and stays one segment of the path.
    return percent_encode(id, Percent::component);
}

// What an error status means, in the user's words.
const char* refusal(long status) {
    // 429 needs its own case, since the default would file it with the other 4xx as a rejected
    // request. The default splits at 500: 409 gives "lehnt die Anfrage ab", 503 gives "ist
    // gestört".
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
    // The operation's name is copied but the response is kept by reference, so a Reading must not
    // outlive the response it was made for. A temporary response lasts long enough when it is
    // decoded within the same full expression, as the client's calls do.
    Reading(const char* op, const http::Response& response)
        : op_(op), status_(response.status), response_(response) {}

    // ", HTTP 200" after the operation, and the service's id of the request where it gave one:
    // what every failure of this answer carries, so that support can trace it.
    std::string detail() const {
        const std::optional<std::string> id = response_.header("request-id");
        // The id comes from a header, so it is put on one line like the drive's messages. Without
        // an id the detail ends after the status, as in "drive_id, HTTP 200".
        return op_ + ", HTTP " + std::to_string(status_) +
               (id && !id->empty() ? ", request-id " + one_line(*id) : "");
    }

    // For an answer that was readable but lacks what the operation needs, such as an item's id;
    // unreadable() is for a body that is not of the expected shape. Both carry the HTTP status, so
    // an Error with status 200 is possible.
    [[noreturn]] void fail(const std::string& what) const {
        throw Error(what + " (" + detail() + ")", status_);
    }
    [[noreturn]] void unreadable(const std::string& why) const {
        throw Error("OneDrive-Antwort nicht lesbar (" + detail() + ", " + why + ")", status_);
    }

    // The drive's error answer: {"error": {"code": …, "message": …}}, both optional.
    [[noreturn]] void fail_status() const {
        // Parsing without exceptions matters here: a gateway may answer with HTML or nothing, and
        // the status must still be reported. Such a body gives a discarded value, which is no
        // object, so code and message stay empty.
        const json answer = json::parse(response_.body, nullptr, false);
        const json* error = answer.is_object() ? find(answer, "error") : nullptr;
        // Tolerant, unlike text(): a member of the wrong type counts as empty, because complaining
        // about the error's body would hide the error status itself.
        auto text_of = [&](const char* name) {
            const json* value = error && error->is_object() ? find(*error, name) : nullptr;
            return value && value->is_string() ? value->get<std::string>() : std::string();
        };
        const std::string code = text_of("code");
        const std::string message = text_of("message");
        // The drive's messages may span lines; the log line may not.
        const std::string said =
            one_line(code + (code.empty() || message.empty() ? "" : ": ") + message);
        // A 404 with code "itemNotFound" and message "gone" reads "OneDrive findet das Element
        // nicht (get_item_by_path, HTTP 404, itemNotFound: gone)". The code is also passed on by
        // itself, not flattened, so that callers can compare it.
        throw Error(std::string(refusal(status_)) + " (" + detail() +
                        (said.empty() ? "" : ", " + said) + ")",
                    status_, code);
    }

    // Returns for a status outside 400 to 599, including 202 or a redirect. Callers that need
    // exactly 200 must test for it themselves, as item_answer and list_children do.
    void check_status() const {
        if (is_error_status(status_)) {
            fail_status();
        }
    }

    // Returns the parsed body by value. The pointers that find() and the other object() give point
    // into that value, so the caller has to keep it in a variable while it reads members.
    json object() const {
        json answer = json::parse(response_.body, nullptr, false);
        // A discarded value is not an object either; testing for it first gives the failure its
        // more exact reason.
        if (answer.is_discarded()) {
            unreadable("kein gültiges JSON");
        }
        if (!answer.is_object()) {
            unreadable("kein JSON-Objekt");
        }
        return answer;
    }

    // Static, so that the batch code can read entries without a Reading of their own. It must be
    // given a JSON object; callers check is_object() first.
    static const json* find(const json& object, const char* name) {
        const auto it = object.find(name);
        // Treats an explicit null like a missing member, so {"link": null} reads as an item
        // without a link and not as a wrong type.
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

    // Returns null for an absent member and throws for a non-object, so a non-null result can be
    // read on without a further check.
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
    constexpr double MAX_SECONDS = 365.0 * 24 * 3600;
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // up as 0 along with negative values. A plain "seconds <= 0" would let NaN through to the
    // cast.
    if (!(seconds > 0)) {
        return std::chrono::milliseconds(0);
    }
    // The cap of 365 days comes before the cast, as an infinite or huge double has no defined
    // integer value. An interval of 2 gives 2000 ms; 0.0005 is cut to 0 ms.
    return std::chrono::milliseconds(
        static_cast<std::int64_t>(std::min(seconds, MAX_SECONDS) * 1000.0));
}

}  // namespace

namespace {

// The item's drive path from its name and its parent's path ("/drive/root:/Bilder/Share",
// percent-encoded; what comes before the first ":" names the drive); empty without either.
std::string item_path(const Reading& reading, const json& answer) {
    // Both members are read before anything is decided, so a "name" or "path" of the wrong type
    // makes the answer unreadable, while a missing one merely leaves the path empty.
    const std::string name = reading.text(answer, "name", "name");
    const json* parent = reading.object(answer, "parentReference", "parentReference");
    const std::string above = parent ? reading.text(*parent, "path", "parentReference.path") : "";
    const auto colon = above.find(':');
    if (name.empty() || colon == std::string::npos) {
        return {};
    }
    // The split comes before the decoding, so an encoded colon cannot be taken for the separator.
    // "/drive/root:/Bilder/Mein%20Ordner" gives "/Bilder/Mein Ordner". The name is appended
    // without decoding, so a "%" in it stays as it is.
    std::string folder = percent_decode(above.substr(colon + 1));
    // Trailing slashes go so that the join adds exactly one. For a child of the root,
    // "/drive/root:" leaves an empty folder and the result is "/" plus the name.
    while (!folder.empty() && folder.back() == '/') {
        folder.pop_back();
    }
    return folder + "/" + name;
}

// Shared by the look-ups by path and by id, on their own or inside a batch; `op` just names the
// operation in failures. It throws on an error status other than 404, on an unreadable 200 and on
// a 200 without an id.
PathLookup item_answer(const char* op, const http::Response& response) {
    const Reading reading(op, response);
    if (response.status == 200) {
        const json answer = reading.object();
        DriveItem item{reading.text(answer, "id", "id"), item_path(reading, answer)};
        if (item.id.empty()) {
            reading.fail("OneDrive-Antwort ohne Element-ID");
        }
        return {PathLookup::found, std::move(item), response.status};
    }
    // Has to come before check_status(), which would turn the 404 into an Error instead of a
    // verdict.
    if (response.status == 404) {
        return {PathLookup::not_found, std::nullopt, response.status};
    }
    reading.check_status();
    return {PathLookup::other, std::nullopt, response.status};
}

}  // namespace

PathLookup lookup_answer(const http::Response& response) {
    return item_answer(GET_ITEM, response);
}

namespace {

// The objects of an answer's "value" list, each handed to `each` with the name a failure gives
// it ("value[2]"); an answer without "value" has none.
template <typename Each>
void each_value(const Reading& reading, const json& answer, Each each) {
    // A null list counts as a missing one. The entries handed on live inside `answer`, so `each`
    // must copy what it wants to keep.
    const json* value = Reading::find(answer, "value");
    if (value == nullptr) {
        return;
    }
    if (!value->is_array()) {
        reading.unreadable("value ist keine Liste");
    }
    for (std::size_t i = 0; i < value->size(); ++i) {
        const json& entry = (*value)[i];
        const std::string shown = "value[" + std::to_string(i) + "]";
        if (!entry.is_object()) {
            reading.unreadable(shown + " ist kein Objekt");
        }
        each(entry, shown);
    }
}

}  // namespace

std::vector<ChildItem> children_answer(const http::Response& response, std::string& next_link) {
    const Reading reading(LIST_CHILDREN, response);
    reading.check_status();
    const json answer = reading.object();
    // Set on each successful read, to empty text when the member is absent. The caller's loop over
    // the pages ends on that empty text.
    next_link = reading.text(answer, "@odata.nextLink", "@odata.nextLink");
    std::vector<ChildItem> children;
    each_value(reading, answer, [&](const json& entry, const std::string& shown) {
        ChildItem child{reading.text(entry, "id", shown + ".id"),
                        reading.text(entry, "name", shown + ".name")};
        // One child without an id fails the whole page, since a listing with a gap would look
        // complete to the caller. A missing name is let through as empty text.
        if (child.id.empty()) {
            reading.unreadable(shown + " ohne id");
        }
        children.push_back(std::move(child));
    });
    return children;
}

std::vector<Permission> permissions_answer(const http::Response& response) {
    const Reading reading(LIST_PERMISSIONS, response);
    reading.check_status();
    const json answer = reading.object();
    std::vector<Permission> permissions;
    each_value(reading, answer, [&](const json& entry, const std::string& shown) {
        // Unlike a child, a permission without an id is kept, with the id empty; the caller has to
        // check before it deletes by that id.
        Permission permission{reading.text(entry, "id", shown + ".id"), std::nullopt};
        // Only the presence of the object counts; its members are not read. Absent or null means
        // not marked, which a work or school drive gives for inherited permissions too.
        permission.inherited =
            reading.object(entry, "inheritedFrom", shown + ".inheritedFrom") != nullptr;
        permission.expiration =
            reading.text(entry, "expirationDateTime", shown + ".expirationDateTime");
        if (const json* link = reading.object(entry, "link", shown + ".link")) {
            permission.link = Link{reading.text(*link, "type", shown + ".link.type"),
                                   reading.text(*link, "scope", shown + ".link.scope"),
                                   reading.text(*link, "webUrl", shown + ".link.webUrl")};
        }
        permissions.push_back(std::move(permission));
    });
    return permissions;
}

CreatedLink link_answer(const http::Response& response) {
    const Reading reading(CREATE_LINK, response);
    reading.check_status();
    const json answer = reading.object();
    const json* link = reading.object(answer, "link", "link");
    // Neither a missing link nor a missing id is a failure here: both come back as empty text and
    // the caller decides. A link that is no object still throws.
    return {link ? reading.text(*link, "webUrl", "link.webUrl") : std::string(),
            reading.text(answer, "id", "id")};
}

std::string drive_answer(const http::Response& response) {
    return drive_facts_answer(response).id;
}

DriveFacts drive_facts_answer(const http::Response& response) {
    const Reading reading(DRIVE_ID, response);
    reading.check_status();
    const json answer = reading.object();
    DriveFacts facts;
    facts.id = reading.text(answer, "id", "id");
    if (facts.id.empty()) {
        reading.fail("OneDrive-Antwort ohne Laufwerks-ID");
    }
    // A lenient look-up used for the owner in place of Reading::object(), which would throw on a
    // wrong type. It accepts a null parent, so the calls can be chained: without "owner", the
    // search for "user" and for both texts ends in null.
    const auto member = [](const json* parent, const char* name) -> const json* {
        if (parent == nullptr || !parent->is_object()) {
            return nullptr;
        }
        const auto it = parent->find(name);
        return it == parent->end() ? nullptr : &*it;
    };
    const json* user = member(member(&answer, "owner"), "user");
    const auto text = [&](const char* name) {
        // A JSON null is returned by the lambda as a value, but fails is_string() and so becomes
        // empty text like a missing member.
        const json* value = member(user, name);
        return value != nullptr && value->is_string() ? one_line(value->get<std::string>())
                                                      : std::string();
    };
    facts.owner = {text("displayName"), text("email")};
    // Back to the strict reading: a missing driveType is empty text, but one that is not a string
    // makes the whole answer unreadable.
    facts.type = reading.text(answer, "driveType", "driveType");
    return facts;
}

void check_answer(const std::string& op, const http::Response& response) {
    Reading(op.c_str(), response).check_status();
}

struct GraphClient::Http {
    Http(const std::string& token, RenewToken renew_token)
        : session(authorization(token)), renew(std::move(renew_token)) {}

    static std::vector<std::string> authorization(const std::string& token) {
        return {"Authorization: Bearer " + token};
    }

    // Makes one request at a time, renewing the token at most once. The result may still be an
    // error status; turning that into an Error is left to the decoders. Look-ups sent in parallel
    // use repeat_refused() instead.
    http::Response send(const std::string& op, const http::Request& request) {
        http::Response response = once(op, request);
        if (response.status != 401 || !renew) {
            return response;
        }
        // A token revoked before its expiry; renewing it is worth one more try of this request.
        if (!renew_token()) {
            // Hands back the first 401, so that the decoder reports the drive's own refusal.
            return response;
        }
        response = once(op, request);
        if (response.status == 401) {
            // The fresh token was refused as well, so another renewal would not help. Clearing the
            // function switches renewal off for the later single requests and the parallel ones
            // alike.
            renew = nullptr;
        }
        return response;
    }

    // Sends a renewed token from now on; without one, asks for no more.
    bool renew_token() {
        const std::optional<std::string> token = renew();
        if (!token) {
            renew = nullptr;
            return false;
        }
        // The headers belong to the session, so the requests after this carry the new token
        // without being rebuilt.
        session.set_headers(authorization(*token));
        return true;
    }

    http::Response once(const std::string& op, const http::Request& request) {
        try {
            // Only http::Error is translated. Whatever else is thrown during the request, such as
            // by the clock's tick, passes through unchanged.
            return session.request(request);
        } catch (const http::Error& e) {
            throw unreachable(op, e);
        }
    }

    // Status 0 tells callers that no answer arrived. Static, because the parallel look-ups build
    // this Error as one path's result instead of throwing it.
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
        // With eight look-ups under way, the first 401 renews the token and the other refused ones
        // are just repeated with it. If one of those repeats is refused too, `renew` is cleared,
        // and later 401s are reported as failures.
        if (!renew) {
            return false;
        }
        if (repeated_before) {
            renew = nullptr;
            return false;
        }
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
    // Holds for one run of parallel look-ups; look_up_urls and look_up_items reset it before they
    // start. Left at true, it would make a later run repeat its refused requests with the old
    // token.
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
    // Callers may give a clock with some functions unset. Calling an empty std::function throws,
    // so now and sleep are filled in before the pacing below copies them.
    const WaitClock fallback = WaitClock::system();
    if (!clock_.now) {
        clock_.now = fallback.now;
    }
    if (!clock_.sleep) {
        clock_.sleep = fallback.sleep;
    }
    http_->session.set_tick(clock_.tick);
    // The session's pauses between tries run on the client's own clock, so a caller that supplies
    // a clock controls both these pauses and the wait_until operations. The limits, such as the
    // number of attempts, stay those of the system's pacing.
    http::Pacing pacing = http::Pacing::system();
    pacing.now = clock_.now;
    pacing.sleep = clock_.sleep;
    pacing.pausing = clock_.asked_to_wait;
    http_->session.set_pacing(std::move(pacing));
}

GraphClient::~GraphClient() = default;

const DriveFacts& GraphClient::facts() {
    // The value is stored only after decoding has succeeded. A failed request throws and leaves
    // facts_ empty, so the next call asks again instead of keeping the failure.
    if (!facts_) {
        facts_ =
            drive_facts_answer(http_->send(DRIVE_ID, {"GET", root_ + "/me/drive", std::nullopt}));
    }
    // Once set, facts_ is not assigned again, so the references that drive_id() and drive_type()
    // return stay valid as long as the client.
    return *facts_;
}

const std::string& GraphClient::drive_id() {
    return facts().id;
}

DriveOwner GraphClient::owner() {
    return facts().owner;
}

const std::string& GraphClient::drive_type() {
    return facts().type;
}

PathLookup GraphClient::look_up(const std::string& path) {
    return lookup_answer(http_->send(
        GET_ITEM,
        {"GET", root_ + "/me/drive/root:" + percent_encode(path, Percent::path), std::nullopt}));
}

void GraphClient::look_up_all(
    const std::vector<std::string>& paths,
    const std::function<void(std::size_t index, const LookUpResult&)>& answered) {
    std::vector<std::string> urls;
    urls.reserve(paths.size());
    for (const std::string& path : paths) {
        // The order of the URLs is that of the paths, so the index reported to `answered` is also
        // the index into `paths`.
        urls.push_back(root_ + "/me/drive/root:" + percent_encode(path, Percent::path));
    }
    look_up_urls(GET_ITEM, urls, answered);
}

namespace {

// How many look-ups go in one batch: the most the service takes.
constexpr std::size_t BATCH_MOST = 20;
constexpr const char* BATCH = "batch";

// One answer inside a batch's answer, as if it had come on its own.
http::Response inner_answer(const json& entry) {
    http::Response response;
    const json* status = Reading::find(entry, "status");
    // An entry without an integer status gets 0, which is neither 200, 404 nor an error, so its
    // look-up ends as "other" with no verdict.
    response.status = status && status->is_number_integer() ? status->get<long>() : 0;
    if (const json* headers = Reading::find(entry, "headers"); headers && headers->is_object()) {
        for (const auto& [name, value] : headers->items()) {
            // The headers are carried over because http::retry_after later looks in them for the
            // pause that this one look-up was given.
            if (value.is_string()) {
                response.headers.emplace_back(name, value.get<std::string>());
            }
        }
    }
    if (const json* body = Reading::find(entry, "body")) {
        // Reading parses text, so a body that arrived as JSON is written out again. One that
        // arrived as a string is passed on as it is.
        response.body = body->is_string() ? body->get<std::string>() : body->dump();
    }
    return response;
}

}  // namespace

void GraphClient::look_up_items(
    const std::vector<std::string>& item_ids,
    const std::function<void(std::size_t index, const LookUpResult&)>& answered) {
    // Batches of look-ups: the cleanup's few requests, which throttling counts.
    const http::Pacing& pacing = http_->session.pacing();
    // Counted per item and not per batch, since an item moves to another batch when it is refused.
    // `waited` adds up the pauses over all rounds.
    std::vector<int> tries(item_ids.size(), 0);
    std::chrono::milliseconds waited{0};
    // Holds indices into item_ids, not ids, so that duplicate ids remain separate look-ups and
    // each index gets its own answer.
    std::vector<std::size_t> pending(item_ids.size());
    for (std::size_t i = 0; i < pending.size(); ++i) {
        pending[i] = i;
    }
    http_->renewed_for_all = false;
    while (!pending.empty()) {
        std::vector<std::vector<std::size_t>> batches;
        std::vector<http::Request> requests;
        // 45 pending look-ups give batches starting at 0, 20 and 40, with 20, 20 and 5 members;
        // the min() keeps the last one inside the list. batches[b] and requests[b] belong together
        // by index.
        for (std::size_t at = 0; at < pending.size(); at += BATCH_MOST) {
            std::vector<std::size_t> members(
                pending.begin() + static_cast<std::ptrdiff_t>(at),
                pending.begin() +
                    static_cast<std::ptrdiff_t>(std::min(pending.size(), at + BATCH_MOST)));
            json body{{"requests", json::array()}};
            // The index into item_ids serves as the entry's id. It stays the same from round to
            // round and is unique even where an item id occurs twice. The inner url has no service
            // root, unlike that of the batch request.
            for (const std::size_t i : members) {
                body["requests"].push_back(
                    {{"id", std::to_string(i)},
                     {"method", "GET"},
                     {"url", "/me/drive/items/" + id_segment(item_ids[i]) + "?$select=id,name"}});
                // Counted when the batch is built, so the number already includes this round's
                // send when the answer is judged. A batch repeated for a new token does not count
                // again.
                ++tries[i];
            }
            // Only GETs inside: safe to send again when its answer was lost.
            requests.push_back(
                {"POST", root_ + "/$batch", http::Body{"application/json", body.dump()}, true});
            batches.push_back(std::move(members));
        }
        std::vector<std::size_t> again;
        std::chrono::milliseconds pause{0};
        std::vector<bool> repeated(batches.size(), false);
        // The callback answers true to have the request made once more and false when it is
        // finished. It must report or queue the batch's members before it answers false, or their
        // indices would go unheard.
        http_->session.request_all(
            requests, LOOK_UPS_IN_FLIGHT,
            [&](std::size_t b, const http::Response* response, const http::Error* error) {
                // Gives one failure of the whole batch to each of its members, which keeps the
                // promise that `answered` hears of each index once.
                const auto fail_all = [&](const Error& failure) {
                    for (const std::size_t i : batches[b]) {
                        answered(i, LookUpResult{std::nullopt, failure});
                    }
                };
                if (error != nullptr) {
                    fail_all(Http::unreachable(BATCH, *error));
                    return false;
                }
                if (response->status == 401 && http_->repeat_refused(repeated[b])) {
                    repeated[b] = true;
                    return true;
                }
                // Declared outside the try block because by_id keeps pointers into it, which are
                // followed until the callback returns.
                json answer;
                try {
                    const Reading reading(BATCH, *response);
                    reading.check_status();
                    answer = reading.object();
                    const json* list = Reading::find(answer, "responses");
                    if (list == nullptr || !list->is_array()) {
                        reading.unreadable("responses ist keine Liste");
                    }
                } catch (const Error& e) {
                    fail_all(e);
                    return false;
                }
                // The entries are matched by id, so their order in the answer does not matter.
                // Entries without a string id are skipped, and of two with the same id the later
                // one wins.
                std::map<std::string, const json*> by_id;
                for (const json& entry : answer["responses"]) {
                    const json* id = entry.is_object() ? Reading::find(entry, "id") : nullptr;
                    if (id != nullptr && id->is_string()) {
                        by_id[id->get<std::string>()] = &entry;
                    }
                }
                for (const std::size_t i : batches[b]) {
                    const auto found = by_id.find(std::to_string(i));
                    LookUpResult result;
                    if (found == by_id.end()) {
                        // The batch's status is used, as there is no inner one. Without this
                        // branch the index would neither be answered nor go into another round.
                        result.failure =
                            Error("OneDrive-Antwort nicht lesbar (" + std::string(GET_ITEM_BY_ID) +
                                      ", ohne Antwort im Stapel)",
                                  response->status);
                        answered(i, result);
                        continue;
                    }
                    const http::Response inner = inner_answer(*found->second);
                    // With 4 attempts allowed, a look-up refused on its first three sends is
                    // queued again. On the fourth it falls through to item_answer, which turns the
                    // refusal into the reported failure.
                    if (http::asks_to_wait(inner.status) && tries[i] < pacing.attempts) {
                        // Refused for now inside the batch: in the next one, after the pause.
                        const auto asked = http::retry_after(inner).value_or(
                            pacing.first_backoff * (1LL << std::min(tries[i] - 1, 16)));
                        // The drive's own pause wins; otherwise the backoff doubles: the first,
                        // second and third send give 1, 2 and 4 times first_backoff. The shift is
                        // capped at 16 to stay in range. The longest pause asked for applies to
                        // the whole next round.
                        pause = std::max(pause, asked);
                        again.push_back(i);
                        continue;
                    }
                    try {
                        result.answer = item_answer(GET_ITEM_BY_ID, inner);
                    } catch (const Error& e) {
                        result.failure = e;
                    }
                    answered(i, result);
                }
                return false;
            });
        // The budget is checked before pausing. With 50 s waited, a limit of 60 s and a pause of
        // 15 s, the queued look-ups fail now rather than after a wait that is too long. Clearing
        // the queue then ends the outer loop.
        if (!again.empty() && waited + pause > pacing.most_wait) {
            for (const std::size_t i : again) {
                answered(i, LookUpResult{std::nullopt,
                                         Error("OneDrive ist überlastet (" +
                                                   std::string(GET_ITEM_BY_ID) + ", HTTP 429)",
                                               429)});
            }
            again.clear();
        }
        waited += pause;
        if (!again.empty()) {
            http_->session.hold_back(pause);
        }
        // Batches finish in any order; sorting makes the next round's batches follow the order of
        // item_ids again.
        std::sort(again.begin(), again.end());
        // What is not in `again` has been answered by now, so the loop ends when nothing was
        // queued.
        pending = std::move(again);
    }
}

void GraphClient::look_up_urls(
    const char* op, const std::vector<std::string>& urls,
    const std::function<void(std::size_t index, const LookUpResult&)>& answered) {
    std::vector<http::Request> requests;
    requests.reserve(urls.size());
    for (const std::string& url : urls) {
        requests.push_back({"GET", url, std::nullopt});
    }
    // Marks the requests already repeated after a 401, so that repeat_refused can tell a first
    // refusal from a second.
    std::vector<bool> repeated(urls.size(), false);
    http_->renewed_for_all = false;
    http_->session.request_all(
        requests, LOOK_UPS_IN_FLIGHT,
        [&](std::size_t i, const http::Response* response, const http::Error* error) {
            LookUpResult result;
            // The result is null exactly when the request failed without an answer, so `error` has
            // to be tested before the response is touched.
            if (error != nullptr) {
                result.failure = Http::unreachable(op, *error);
            } else if (response->status == 401 && http_->repeat_refused(repeated[i])) {
                repeated[i] = true;
                return true;
            } else {
                try {
                    result.answer = item_answer(op, *response);
                } catch (const Error& e) {
                    // A failed look-up becomes that path's result and does not disturb the others.
                    // `answered` is called outside the try block, so an Error it throws reaches
                    // the caller instead of being stored here.
                    result.failure = e;
                }
            }
            answered(i, result);
            return false;
        });
}

std::optional<std::vector<ChildItem>> GraphClient::list_children(const std::string& path) {
    std::vector<ChildItem> children;
    std::string url = root_ + "/me/drive/root:" + percent_encode(path, Percent::path) +
                      ":/children" + CHILDREN_QUERY;
    for (bool first = true;; first = false) {
        const http::Response response = http_->send(LIST_CHILDREN, {"GET", url, std::nullopt});
        // Only the first page's 404 means that the folder does not exist. On a later page it falls
        // through to children_answer and throws, so a listing cut short is not mistaken for a
        // missing folder.
        if (first && response.status == 404) {
            return std::nullopt;
        }
        if (response.status != 200 && !is_error_status(response.status)) {
            // 202, 204, a redirect: no listing, and no verdict on what it would have held.
            throw Error("OneDrive gab keine eindeutige Antwort zum Ordner (" +
                            std::string(LIST_CHILDREN) + ", HTTP " +
                            std::to_string(response.status) + ")",
                        response.status);
        }
        std::string next;
        std::vector<ChildItem> page = children_answer(response, next);
        // Pages are collected locally and returned at the end; if a later page fails, the caller
        // gets the Error and no partial list.
        children.insert(children.end(), std::make_move_iterator(page.begin()),
                        std::make_move_iterator(page.end()));
        if (next.empty()) {
            return children;
        }
        // The next page's link is used as it is, but only towards this service: the token goes
        // with it.
        if (next.rfind(root_ + "/", 0) != 0) {
            throw Error("OneDrive-Antwort nicht lesbar (" + std::string(LIST_CHILDREN) + ", HTTP " +
                            std::to_string(response.status) +
                            ", @odata.nextLink führt zu einem anderen Dienst)",
                        response.status);
        }
        url = std::move(next);
    }
}

std::optional<DriveItem> GraphClient::get_item_by_path(const std::string& path) {
    // "Not found" and "other" both become none here. A caller that must tell them apart needs
    // look_up().
    return look_up(path).item;
}

std::optional<DriveItem> GraphClient::wait_until_exists(const std::string& path, double timeout_sec,
                                                        double interval) {
    // With 60 s, an interval of 2 s and look-ups that take no time, the drive is asked at 0, 2, …
    // 58 s, 30 times. A timeout of 0 gives none without asking at all.
    const auto deadline = clock_.now() + to_millis(timeout_sec);
    const auto pause = to_millis(interval);
    // The deadline is checked only before a look-up: one begun just in time still counts.
    while (clock_.now() < deadline) {
        // An error status is not a "not yet": the Error from look_up leaves the loop and ends the
        // wait.
        if (auto item = get_item_by_path(path)) {
            return item;
        }
        clock_.sleep(pause);
    }
    return std::nullopt;
}

void GraphClient::wait_until_gone(const std::string& path, std::chrono::milliseconds limit) {
    const auto deadline = clock_.now() + limit;
    // Stops without telling whether the item has gone or the limit was reached. An "other" answer
    // such as 202 also ends the wait, as it carries no item. With a limit of 0 the drive is not
    // asked.
    while (clock_.now() < deadline && get_item_by_path(path)) {
        clock_.sleep(std::chrono::seconds(1));
    }
}

std::vector<Permission> GraphClient::list_permissions(const std::string& item_id) {
    return permissions_answer(http_->send(
        LIST_PERMISSIONS,
        {"GET", root_ + "/me/drive/items/" + id_segment(item_id) + "/permissions", std::nullopt}));
}

CreatedLink GraphClient::create_link(const std::string& item_id, const std::string& link_type,
                                     const std::optional<std::string>& expiration_iso,
                                     const std::string& scope) {
    // The service reads the members in this order; ordered_json keeps it.
    ordered_json body;
    body["type"] = link_type;
    body["scope"] = scope;
    // An empty text is treated like no expiry, so the member is left out instead of being sent
    // empty.
    if (expiration_iso && !expiration_iso->empty()) {
        body["expirationDateTime"] = *expiration_iso;
    }
    // Asked again after a lost answer: the service answers a second creation with the link of
    // that type and scope it made the first time.
    return link_answer(http_->send(
        CREATE_LINK, {"POST", root_ + "/me/drive/items/" + id_segment(item_id) + "/createLink",
                      http::Body{"application/json", body.dump()}, true}));
}

namespace {

// A deletion whose earlier try lost its answer may have been carried out: its 404 then says
// that it was.
void check_deletion(const std::string& op, const http::Response& response) {
    // Both conditions are needed: a 404 on a deletion that lost no earlier answer still fails,
    // since then nothing suggests that this call removed the item.
    if (response.status == 404 && response.after_lost_answer) {
        return;
    }
    check_answer(op, response);
}

}  // namespace

void GraphClient::delete_permission(const std::string& item_id, const std::string& permission_id) {
    const std::string op = "delete_permission";
    // Both ids are encoded separately, so the "/permissions/" between them is the one written
    // here. The response is a temporary that lasts until check_deletion has finished with it.
    check_deletion(op, http_->send(op, {"DELETE",
                                        root_ + "/me/drive/items/" + id_segment(item_id) +
                                            "/permissions/" + id_segment(permission_id),
                                        std::nullopt}));
}

void GraphClient::delete_item(const std::string& item_id) {
    const std::string op = "delete_item";
    check_deletion(op, http_->send(op, {"DELETE", root_ + "/me/drive/items/" + id_segment(item_id),
                                        std::nullopt}));
}

}  // namespace parvelo::graph
