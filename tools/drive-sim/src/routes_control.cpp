// SPDX-License-Identifier: MIT
// The control API under /_sim/ for tests: request log, connection count, reset,
// fault injection, and changes made "in the cloud" behind the client's back.
#include "drive_sim/encoding.h"
#include "simulator_impl.h"

namespace parvelo::drive_sim {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Only fills in the answer; the caller still has to return, or later code could overwrite it.
void bad(httplib::Response& res, const std::string& message) {
    graph_error(res, 400, "invalidRequest", message);
}

// Reads a JSON object body; an empty body counts as {}.
std::optional<json> object_body(const httplib::Request& req, httplib::Response& res) {
    if (req.body.empty()) {
        return json::object();
    }
    // With exceptions turned off, malformed text yields a discarded value, which is not an object.
    // Broken JSON and valid JSON of another type, such as an array, therefore share one 400
    // answer.
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object()) {
        bad(res, "The body must be a JSON object.");
        return std::nullopt;
    }
    return body;
}

// A missing or null member gives no value and is not an error. A wrong type writes the 400 answer
// and sets failed, which is never reset here, so a caller can read several members in a row and
// test failed once at the end.
template <typename T>
std::optional<T> member(const json& body, const char* name, httplib::Response& res, bool& failed) {
    // contains must be asked first, because operator[] on a const object requires the key to
    // exist.
    if (!body.contains(name) || body[name].is_null()) {
        return std::nullopt;
    }
    try {
        return body[name].get<T>();
    } catch (const json::exception&) {
        bad(res, std::string("Member '") + name + "' has the wrong type.");
        failed = true;
        return std::nullopt;
    }
}

}  // namespace

// Tries one route after another, each with its method, and returns from the one that matches. The
// body is parsed before any route is chosen, so a malformed one is refused even on a GET.
void Simulator::Impl::serve_control(const httplib::Request& req, httplib::Response& res,
                                    const std::string& raw_path) {
    // "/_sim/log" becomes "/log". The caller must pass only paths that start with "/_sim".
    const std::string route = raw_path.substr(std::string("/_sim").size());
    const std::string& method = req.method;
    const auto body = object_body(req, res);
    if (!body) {
        return;
    }
    bool failed = false;
    // Held to the end of the function, so each control request sees and changes the shared state
    // as one step.
    std::unique_lock lock(mutex);

    if (route == "/log" && method == "GET") {
        json_answer(res, 200, ordered_json{{"requests", log}});
        return;
    }
    if (route == "/connections" && method == "GET") {
        json_answer(res, 200,
                    ordered_json{{"accepted", accepted}, {"api", api_connections.size()}});
        return;
    }
    if (route == "/reset" && method == "POST") {
        // Without "all" only the log, the faults and the connection counts are cleared. Items,
        // tokens and pending consents survive, so a test can start counting afresh while staying
        // signed in.
        const bool all = member<bool>(*body, "all", res, failed).value_or(false);
        if (failed) {
            return;
        }
        log.clear();
        faults.clear();
        accepted = 0;
        api_connections.clear();
        if (all) {
            drive.clear();
            auth.clear();
            consents.clear();
            persist();
        }
        json_answer(res, 200, ordered_json{{"reset", all ? "all" : "log"}});
        return;
    }
    if (route == "/faults" && method == "GET") {
        // Created as an array explicitly, so that having no faults gives [] rather than null.
        ordered_json list = ordered_json::array();
        for (const auto& fault : faults) {
            list.push_back(fault.to_json());
        }
        json_answer(res, 200, ordered_json{{"faults", std::move(list)}});
        return;
    }
    if (route == "/faults" && method == "DELETE") {
        faults.clear();
        res.status = 204;
        return;
    }
    if (route == "/faults" && method == "POST") {
        Fault fault;
        // An absent kind becomes an empty string, which the check of the allowed kinds below
        // refuses; that makes it the one required member.
        fault.kind = member<std::string>(*body, "kind", res, failed).value_or("");
        fault.method = member<std::string>(*body, "method", res, failed).value_or("");
        fault.path_contains = member<std::string>(*body, "path_contains", res, failed).value_or("");
        fault.path_prefix = member<std::string>(*body, "path_prefix", res, failed).value_or("");
        fault.remaining = member<int>(*body, "count", res, failed).value_or(1);
        // The default depends on kind, so kind must have been read already: 200 for "not_json",
        // 500 for the rest.
        fault.status = member<int>(*body, "status", res, failed)
                           .value_or(fault.kind == "not_json" ? 200 : 500);
        fault.code = member<std::string>(*body, "code", res, failed).value_or("");
        fault.message = member<std::string>(*body, "message", res, failed).value_or("");
        // Stays optional, so that a body left out can be told from an empty one; retry_after is
        // kept the same way.
        fault.body = member<std::string>(*body, "body", res, failed);
        fault.content_type =
            member<std::string>(*body, "content_type", res, failed).value_or("application/json");
        fault.delay_ms = member<int>(*body, "delay_ms", res, failed).value_or(0);
        fault.retry_after = member<int>(*body, "retry_after", res, failed);
        fault.each_once = member<bool>(*body, "each_once", res, failed).value_or(false);
        // Comes before the checks of the values, because a member of the wrong type has been
        // replaced by its default and could draw a second, misleading message.
        if (failed) {
            return;
        }
        if (fault.kind != "status" && fault.kind != "not_json" && fault.kind != "delay" &&
            fault.kind != "drop" && fault.kind != "lost") {
            bad(res, "'kind' must be \"status\", \"not_json\", \"delay\", \"drop\" or \"lost\".");
            return;
        }
        // These limits apply to every kind, so a "delay" fault with status 700 is refused as well.
        if (fault.remaining < 1 || fault.status < 100 || fault.status > 599 || fault.delay_ms < 0 ||
            (fault.retry_after && *fault.retry_after < 0)) {
            bad(res,
                "'count' must be at least 1, 'status' 100 to 599, 'delay_ms' and 'retry_after' not "
                "negative.");
            return;
        }
        // Numbered only after every check, so refused requests use up no id. Neither /reset nor
        // DELETE sets the counter back, so a test cannot mistake a new fault for an old one.
        fault.id = ++fault_seq;
        faults.push_back(fault);
        json_answer(res, 201, fault.to_json());
        return;
    }
    if (route == "/expire-tokens" && method == "POST") {
        auth.expire_access_tokens();
        persist();
        json_answer(res, 200, ordered_json{{"expired", true}});
        return;
    }
    // Unlike /reset with "all", this leaves the drive's items and the pending consents alone.
    if (route == "/revoke-tokens" && method == "POST") {
        // As when the user takes the app's access away: no token issued so far counts any more.
        auth.clear();
        persist();
        json_answer(res, 200, ordered_json{{"revoked", true}});
        return;
    }
    if (route == "/settings" && method == "POST") {
        // Each member is optional, and one left out keeps its present setting. All are read and
        // checked before the first is applied, so a refused request changes nothing.
        const auto delay = member<double>(*body, "sync_delay", res, failed);
        const auto upload_delay = member<double>(*body, "upload_delay", res, failed);
        const auto lifetime = member<int>(*body, "token_lifetime", res, failed);
        const auto drive_type = member<std::string>(*body, "drive_type", res, failed);
        const auto forbid = member<bool>(*body, "forbid_anonymous_links", res, failed);
        if (failed) {
            return;
        }
        if (drive_type && *drive_type != "personal" && *drive_type != "business") {
            bad(res, "drive_type is \"personal\" or \"business\".");
            return;
        }
        // Zero is allowed for all three.
        if ((delay && *delay < 0) || (upload_delay && *upload_delay < 0) ||
            (lifetime && *lifetime < 0)) {
            bad(res, "Values must not be negative.");
            return;
        }
        if (delay) {
            drive.set_sync_delay(*delay);
        }
        if (upload_delay) {
            drive.set_upload_delay(*upload_delay);
        }
        if (lifetime) {
            auth.set_token_lifetime(*lifetime);
        }
        if (drive_type) {
            drive.set_drive_type(*drive_type);
        }
        if (forbid) {
            drive.set_anonymous_links_forbidden(*forbid);
        }
        // Reports the sync delay in force, whichever settings were sent.
        json_answer(res, 200, ordered_json{{"sync_delay", drive.sync_delay()}});
        return;
    }
    if (route == "/state" && method == "GET") {
        // Dumping and parsing again turns the drive's json into the ordered_json used for answers.
        json_answer(res, 200, ordered_json::parse(drive.to_json().dump()));
        return;
    }
    // Both routes find their item in the same way, so the look-up is shared and they part only
    // afterwards.
    if ((route == "/permissions" || route == "/delete") && method == "POST") {
        const auto path = member<std::string>(*body, "path", res, failed);
        const auto item_id = member<std::string>(*body, "item_id", res, failed);
        if (failed) {
            return;
        }
        // The cloud's own changes do not wait for the sync delay.
        Item* item = path      ? drive.find(*path, false)
                     : item_id ? drive.find_by_id(*item_id, false)
                               : nullptr;
        // Here item is null both when nothing was asked for and when nothing was found. Testing
        // this first gives the former a 400 and leaves the 404 to the latter. When both members
        // are given, path decides.
        if (!path && !item_id) {
            bad(res, "Give 'path' (a drive path such as \"/Bilder/x\") or 'item_id'.");
            return;
        }
        if (item == nullptr) {
            graph_error(res, 404, "itemNotFound", "No such item.");
            persist();
            return;
        }
        if (route == "/delete") {
            // Copied first, so that the answer does not depend on the item after mark_deleted has
            // changed it.
            const std::string id = item->id;
            drive.mark_deleted(*item);
            persist();
            json_answer(res, 200, ordered_json{{"id", id}, {"deleted", true}});
            return;
        }
        // A link takes precedence when both are sent. A "link" that is not an object is passed
        // over, so the request may still succeed through "grant".
        if (body->contains("link") && (*body)["link"].is_object()) {
            const json& link = (*body)["link"];
            const std::string type = link.value("type", "view");
            const std::string scope = link.value("scope", "anonymous");
            std::optional<std::string> expiry;
            if (link.contains("expirationDateTime")) {
                // The type is tested first because get would throw on anything but a string.
                // Unlike members read through member, an explicit null is refused here.
                if (!link["expirationDateTime"].is_string() ||
                    !is_iso8601(link["expirationDateTime"].get<std::string>())) {
                    bad(res, "'expirationDateTime' must be an ISO 8601 time.");
                    return;
                }
                expiry = link["expirationDateTime"].get<std::string>();
            }
            // A reference to the new permission, used for the answer straight away, before
            // anything else can be added to the item.
            const Permission& created = drive.add_link(*item, type, scope, expiry);
            json_answer(res, 201, drive.permission_json(created, base_url));
        } else if (body->contains("grant") && (*body)["grant"].is_object()) {
            // An empty grant object is enough: it gives "Jemand" the role "read".
            const json& grant = (*body)["grant"];
            const auto roles = grant.value("roles", std::vector<std::string>{"read"});
            const Permission& created =
                drive.add_grant(*item, grant.value("name", "Jemand"), roles);
            json_answer(res, 201, drive.permission_json(created, base_url));
        } else {
            bad(res, "Give 'link': {type, scope, expirationDateTime} or 'grant': {name, roles}.");
            return;
        }
        // Reached only when a link or a grant was added, since the other branch has returned.
        persist();
        return;
    }
    // A known route with the wrong method ends here too: PUT on /_sim/log gives 404, not 405.
    graph_error(res, 404, "itemNotFound", "No such control route: " + method + " " + raw_path);
}

}  // namespace parvelo::drive_sim
