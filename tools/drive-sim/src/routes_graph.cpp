// SPDX-License-Identifier: MIT
// The drive API under /v1.0: items by path and id, permissions, createLink, deletions.
#include "drive_sim/encoding.h"
#include "simulator_impl.h"

namespace parvelo::drive_sim {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// A text shorter than the prefix simply compares unequal, so no length check is needed before the
// call.
bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The raw part after "root:" as it arrived, e.g. "/Bilder/Fotos%20%26%20Co" or
// "/a/b:" (Graph's closing colon). Yields the decoded drive path, or none when
// a segment is empty or not properly percent-encoded.
std::optional<std::string> decode_drive_path(std::string raw) {
    // One closing colon is dropped, so "/a/b:" and "/a/b" name the same item. What is left as ""
    // or "/" is the root.
    if (!raw.empty() && raw.back() == ':') {
        raw.pop_back();
    }
    if (raw.empty() || raw == "/") {
        return std::string("/");
    }
    // From here on a leading slash is required, which lets the loop start at index 1 with the
    // first segment.
    if (raw.front() != '/') {
        return std::nullopt;
    }
    std::string path;
    std::size_t start = 1;
    // The raw text is split at slashes before any decoding, so an encoded slash inside a name
    // cannot act as a separator. "/Bilder/Fotos%20%26%20Co" becomes "/Bilder" and then
    // "/Bilder/Fotos & Co".
    while (true) {
        const std::size_t end = raw.find('/', start);
        const auto segment = decode_strict_segment(
            std::string_view(raw).substr(start, end == std::string::npos ? end : end - start));
        // Tested on the decoded segment, so an escaped spelling of "." or ".." is refused like the
        // plain one. "/a//b" and "/a/" both fail here because one of their segments is empty.
        if (!segment || segment->empty() || *segment == "." || *segment == "..") {
            return std::nullopt;
        }
        path += "/" + *segment;
        if (end == std::string::npos) {
            return path;
        }
        start = end + 1;
    }
}

// Keeps empty parts, unlike split_list below: "ID/permissions/P1" gives three parts and "" gives
// one empty part. serve_drive relies on this when it reads parts[0] without checking the size.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('/', start);
        parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return parts;
}

// Empty entries are skipped, so "id,,name," yields just "id" and "name".
std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find(',', start);
        std::string part = text.substr(start, end == std::string::npos ? end : end - start);
        if (!part.empty()) {
            parts.push_back(std::move(part));
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return parts;
}

void not_found(httplib::Response& res) {
    graph_error(res, 404, "itemNotFound", "The resource could not be found.");
}

// How many children a page holds without "$top", and at most, as the service documents it.
constexpr std::size_t DEFAULT_PAGE = 200;
constexpr std::size_t LARGEST_PAGE = 1000;

// Keeps only the members that "$select" names ("id,name,folder"); all without it.
ordered_json selected(const ordered_json& item, const std::string& select) {
    if (select.empty()) {
        return item;
    }
    // The result follows the order of "$select", not that of the item, because ordered_json keeps
    // insertion order. A name the item lacks is passed over without an error: "id,nope" leaves
    // just "id".
    ordered_json kept = ordered_json::object();
    for (const std::string& name : split_list(select)) {
        if (item.contains(name)) {
            kept[name] = item[name];
        }
    }
    return kept;
}

}  // namespace

// Checks the bearer token, then hands over to serve_batch or serve_drive. raw_path is the request
// target without its query and still percent-encoded; the functions further down decode it piece
// by piece.
void Simulator::Impl::serve_graph(const httplib::Request& req, httplib::Response& res,
                                  const std::string& raw_path) {
    std::string token;
    const std::string authorization = req.get_header_value("Authorization");
    // "Bearer " is seven characters long, so the header must be longer to hold a token. With
    // another scheme or no header the token stays empty and goes to the check like that.
    if (authorization.size() > 7 &&
        (starts_with(authorization, "Bearer ") || starts_with(authorization, "bearer "))) {
        token = authorization.substr(7);
    }

    // Held until the answer is complete, so drive requests run one at a time. serve_batch,
    // serve_drive and persist take no lock themselves and depend on this one.
    const std::lock_guard lock(mutex);
    switch (auth.check_access_token(token)) {
        case Auth::TokenCheck::valid:
            break;
        case Auth::TokenCheck::missing:
            res.set_header("WWW-Authenticate", "Bearer realm=\"\"");
            graph_error(res, 401, "InvalidAuthenticationToken", "Access token is empty.");
            return;
        case Auth::TokenCheck::unknown:
            res.set_header("WWW-Authenticate", "Bearer realm=\"\"");
            graph_error(res, 401, "InvalidAuthenticationToken",
                        "Access token validation failure. Invalid audience.");
            return;
        case Auth::TokenCheck::expired:
            res.set_header("WWW-Authenticate", "Bearer realm=\"\"");
            graph_error(res, 401, "InvalidAuthenticationToken",
                        "Access token has expired or is not yet valid.");
            return;
    }

    if (raw_path == "/v1.0/$batch") {
        serve_batch(req, res);
        return;
    }
    serve_drive(req, res, raw_path);
}

// Runs the inner requests in order, each through serve_drive with a request and response built
// here. The token was checked once by serve_graph for the whole batch; "headers" of an inner
// request are not read. The outer status is 200 even when inner requests fail, as each entry
// carries its own.
void Simulator::Impl::serve_batch(const httplib::Request& req, httplib::Response& res) {
    constexpr std::size_t MOST_IN_A_BATCH = 20;
    if (req.method != "POST") {
        graph_error(res, 405, "methodNotAllowed", "The method is not allowed here.");
        return;
    }
    // With exceptions turned off, text that is not JSON gives a discarded value, which is not an
    // object and so is refused below. The tests run in this order because reading a missing key of
    // a const object is not allowed.
    const json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("requests") || !body["requests"].is_array()) {
        graph_error(res, 400, "BadRequest", "Invalid batch payload format.");
        return;
    }
    // A batch of 20 passes, one of 21 is refused before any inner request has run.
    if (body["requests"].size() > MOST_IN_A_BATCH) {
        graph_error(res, 400, "BadRequest",
                    "The number of batch requests exceeds the limit of 20.");
        return;
    }
    ordered_json responses = ordered_json::array();
    for (const json& inner : body["requests"]) {
        const std::string id = inner.value("id", "");
        const std::string url = inner.value("url", "");
        const std::string method = inner.value("method", "");
        if (id.empty() || method.empty() || url.empty() || url.front() != '/') {
            graph_error(res, 400, "BadRequest", "Each request needs an id, a method and a url.");
            return;
        }
        httplib::Request one;
        one.method = method;
        // Inner urls are relative to the version, so "/me/drive/root?$select=id" becomes the
        // target "/v1.0/me/drive/root?$select=id". The path and the parameters are then filled in
        // by hand, since no server parses this request.
        one.target = "/v1.0" + url;
        const std::size_t question = one.target.find('?');
        one.path = percent_decode(one.target.substr(0, question), false);
        if (question != std::string::npos) {
            httplib::detail::parse_query_text(one.target.substr(question + 1), one.params);
        }
        if (inner.contains("body")) {
            // The batch body is already parsed, while serve_drive expects text, so the inner body
            // is turned back into JSON text.
            one.body = inner["body"].dump();
        }
        httplib::Response answer;
        // Calls serve_drive rather than serve_graph, which has already locked the mutex. A
        // "/$batch" inside a batch therefore matches no route and gets a 400 entry.
        serve_drive(one, answer, one.target.substr(0, question));
        ordered_json entry{{"id", id}, {"status", answer.status}};
        entry["headers"] = ordered_json::object();
        for (const auto& [name, value] : answer.headers) {
            entry["headers"][name] = value;
        }
        const json answered = json::parse(answer.body, nullptr, false);
        // An answer without a body, such as the 204 of a deletion, gets an entry without "body".
        if (!answer.body.empty() && !answered.is_discarded()) {
            entry["body"] = answered;
        }
        responses.push_back(std::move(entry));
    }
    json_answer(res, 200, ordered_json{{"responses", std::move(responses)}});
}

// Matches the path against the routes from the most specific to the most general, and the first
// match answers. The mutex must be held. persist() follows the lookups as well as the changes; it
// writes nothing unless the drive or the tokens report a change.
void Simulator::Impl::serve_drive(const httplib::Request& req, httplib::Response& res,
                                  const std::string& raw_path) {
    // Callers pass a path that begins with "/v1.0". For "/v1.0" alone the rest is empty, matches
    // no route and ends in a 400.
    const std::string rest = raw_path.substr(std::string("/v1.0").size());
    const std::string& method = req.method;

    // The decoded drive path, or none with the refusal answered.
    const auto drive_path_or_refuse = [&](const std::string& raw) {
        auto path = decode_drive_path(raw);
        if (!path) {
            graph_error(res, 400, "invalidRequest",
                        "The drive path is not a properly percent-encoded path.");
        }
        return path;
    };

    // GET /me/drive/root:{path}:/children and /me/drive/items/{id}/children: one page.
    const auto serve_children = [&](Item& folder) {
        if (method != "GET") {
            graph_error(res, 405, "methodNotAllowed", "The method is not allowed here.");
            return;
        }
        std::size_t top = DEFAULT_PAGE;
        std::size_t skip = 0;
        // std::stoul throws on text that does not begin with a number and on values too large for
        // it; both become a 400 here.
        try {
            if (req.has_param("$top")) {
                top = std::stoul(req.get_param_value("$top"));
            }
            if (req.has_param("$skiptoken")) {
                skip = std::stoul(req.get_param_value("$skiptoken"));
            }
        } catch (const std::exception&) {
            graph_error(res, 400, "invalidRequest", "Invalid value for '$top' or '$skiptoken'.");
            return;
        }
        if (top < 1 || top > LARGEST_PAGE) {
            graph_error(res, 400, "invalidRequest", "'$top' must be 1 to 1000.");
            return;
        }
        const std::string select = req.get_param_value("$select");
        const std::vector<Item*> children = drive.children(folder);
        ordered_json value = ordered_json::array();
        // With 450 children and the default page of 200, the pages start at 0, 200 and 400. The
        // last one holds 50, and a skip past the end gives an empty page.
        for (std::size_t i = skip; i < children.size() && i < skip + top; ++i) {
            value.push_back(selected(drive.item_json(*children[i], base_url), select));
        }
        ordered_json page{{"value", std::move(value)}};
        // A link is given just when children remain: after skip 200 there are 400 < 450, so one
        // more page follows; after skip 400 the sum is 600 and the link is left out.
        if (skip + top < children.size()) {
            std::string next = base_url + raw_path + "?$top=" + std::to_string(top);
            // Carried into the next link so that later pages show the same members as the first.
            if (!select.empty()) {
                next += "&$select=" + encode_segment(select);
            }
            page["@odata.nextLink"] = next + "&$skiptoken=" + std::to_string(skip + top);
        }
        json_answer(res, 200, page);
        persist();
    };
    const std::string children_suffix = ":/children";
    // Must come before the plain "root:" route, which would match as well and take ":/children"
    // for a part of the path. The size test keeps the subtraction in compare from wrapping around.
    if (starts_with(rest, "/me/drive/root:") && rest.size() > children_suffix.size() &&
        rest.compare(rest.size() - children_suffix.size(), children_suffix.size(),
                     children_suffix) == 0) {
        const std::string raw = rest.substr(
            std::string("/me/drive/root:").size(),
            rest.size() - std::string("/me/drive/root:").size() - children_suffix.size());
        const auto path = drive_path_or_refuse(raw);
        if (!path) {
            return;
        }
        Item* folder = drive.find(*path, true);
        if (folder == nullptr) {
            not_found(res);
            persist();
            return;
        }
        serve_children(*folder);
        return;
    }

    // GET /me/drive/root and GET /me/drive/root:{path}
    const std::string by_path = "/me/drive/root:";
    if (rest == "/me/drive/root" || starts_with(rest, by_path)) {
        if (method != "GET") {
            graph_error(res, 405, "methodNotAllowed", "The method is not allowed here.");
            return;
        }
        // The bare root has no path to decode. Otherwise the part after "root:" is decoded, and a
        // refusal has already been answered when none comes back.
        const auto path = rest == "/me/drive/root"
                              ? std::optional<std::string>("/")
                              : drive_path_or_refuse(rest.substr(by_path.size()));
        if (!path) {
            return;
        }
        Item* item = drive.find(*path, true);
        if (item == nullptr) {
            not_found(res);
        } else {
            json_answer(res, 200, drive.item_json(*item, base_url));
        }
        persist();
        return;
    }

    if (rest == "/me/drive" && method == "GET") {
        json_answer(
            res, 200,
            ordered_json{
                {"id", drive.drive_id()},
                {"driveType", drive.drive_type()},
                {"owner",
                 {{"user",
                   {{"displayName", "Drive Owner"}, {"email", "drive.owner@example.org"}}}}}});
        return;
    }

    // /me/drive/items/{id}[/permissions[/{perm-id}] | /createLink]
    const std::string by_id = "/me/drive/items/";
    // Whatever matched no route above and is not an item by id ends here, including methods other
    // than GET on "/me/drive".
    if (!starts_with(rest, by_id)) {
        graph_error(res, 400, "BadRequest", "Resource not found for the segment.");
        return;
    }
    // Split first and decoded afterwards, so an escaped slash stays inside its id. parts[0] is the
    // item id, parts[1] the sub-resource and parts[2] a permission id.
    const auto parts = split(rest.substr(by_id.size()));
    const std::string item_id = percent_decode(parts[0], false);
    if (item_id.empty() || parts.size() > 3) {
        graph_error(res, 400, "BadRequest", "Resource not found for the segment.");
        return;
    }
    // Looked up before the sub-resource and the method are examined, so an unknown id gives 404
    // whatever follows it.
    Item* item = drive.find_by_id(item_id, true);
    if (item == nullptr) {
        not_found(res);
        persist();
        return;
    }

    if (parts.size() == 1) {
        if (method == "GET") {
            json_answer(res, 200, drive.item_json(*item, base_url));
        } else if (method == "DELETE") {
            // Refused before mark_deleted, so the root stays in place and nothing needs saving.
            if (item->path == "/") {
                graph_error(res, 403, "accessDenied", "The root cannot be deleted.");
                return;
            }
            drive.mark_deleted(*item);
            res.status = 204;
        } else {
            graph_error(res, 405, "methodNotAllowed", "The method is not allowed here.");
        }
        persist();
        return;
    }

    if (parts[1] == "children" && parts.size() == 2) {
        serve_children(*item);
        return;
    }

    // Other methods on this path fall through to the 400 at the end, not to a 405.
    if (parts[1] == "permissions" && parts.size() == 2 && method == "GET") {
        json_answer(res, 200,
                    ordered_json{{"value", drive.effective_permissions_json(*item, base_url)}});
        persist();
        return;
    }

    if (parts[1] == "permissions" && parts.size() == 3) {
        const std::string permission_id = percent_decode(parts[2], false);
        if (method == "GET") {
            // Searches the item's own permissions, while the list above comes from
            // effective_permissions_json.
            for (const auto& permission : item->permissions) {
                if (permission.id == permission_id) {
                    json_answer(res, 200, drive.permission_json(permission, base_url));
                    return;
                }
            }
            not_found(res);
            return;
        }
        if (method != "DELETE") {
            graph_error(res, 405, "methodNotAllowed", "The method is not allowed here.");
            return;
        }
        // Three outcomes, three answers: 204 without a body, 403 for the owner's entry, 404 for an
        // unknown id.
        switch (drive.remove_permission(*item, permission_id)) {
            case Drive::RemoveResult::removed:
                res.status = 204;
                break;
            case Drive::RemoveResult::owner:
                graph_error(res, 403, "accessDenied", "The owner's permission cannot be removed.");
                break;
            case Drive::RemoveResult::not_found:
                not_found(res);
                break;
        }
        persist();
        return;
    }

    if (parts[1] == "createLink" && parts.size() == 2) {
        if (method != "POST") {
            graph_error(res, 405, "methodNotAllowed", "The method is not allowed here.");
            return;
        }
        const json body = json::parse(req.body, nullptr, false);
        if (!body.is_object()) {
            graph_error(res, 400, "invalidRequest", "The request body must be a JSON object.");
            return;
        }
        // A missing "type" becomes null and is refused below, a missing "scope" means "anonymous",
        // and a missing expiry counts the same as an explicit null.
        const json type = body.value("type", json());
        const json scope = body.value("scope", json("anonymous"));
        const json expiry = body.value("expirationDateTime", json());
        if (!type.is_string() || (type != "view" && type != "edit" && type != "embed")) {
            graph_error(res, 400, "invalidRequest", "Invalid value for 'type'.");
            return;
        }
        if (!scope.is_string() ||
            (scope != "anonymous" && scope != "organization" && scope != "users")) {
            graph_error(res, 400, "invalidRequest", "Invalid value for 'scope'.");
            return;
        }
        if (!expiry.is_null() && (!expiry.is_string() || !is_iso8601(expiry.get<std::string>()))) {
            graph_error(res, 400, "invalidRequest", "Invalid value for 'expirationDateTime'.");
            return;
        }
        // Comes after the checks of the values, so a malformed request gets 400 even under this
        // policy, and before the search below, so an anonymous link that already exists is not
        // handed out either.
        if (scope == "anonymous" && drive.anonymous_links_forbidden()) {
            graph_error(res, 403, "accessDenied",
                        "Sharing links for anyone are disabled by the organization's policy.");
            return;
        }
        // A link with the same type and scope is given back with 200 instead of a second one being
        // made; a new link answers 201. The expiry plays no part in the match.
        for (const auto& permission : item->permissions) {
            if (permission.is_link() && permission.link_type == type &&
                permission.link_scope == scope) {
                json_answer(res, 200, drive.permission_json(permission, base_url));
                return;
            }
        }
        std::optional<std::string> expiration;
        if (expiry.is_string()) {
            expiration = expiry.get<std::string>();
        }
        const Permission& created =
            drive.add_link(*item, type.get<std::string>(), scope.get<std::string>(), expiration);
        json_answer(res, 201, drive.permission_json(created, base_url));
        persist();
        return;
    }

    graph_error(res, 400, "BadRequest", "Resource not found for the segment.");
}

}  // namespace parvelo::drive_sim
