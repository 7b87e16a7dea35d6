// SPDX-License-Identifier: MIT
// The sign-in endpoints under /{tenant}/oauth2/v2.0/ and the pages behind webUrls.
#include "base/utf8.h"
#include "drive_sim/encoding.h"
#include "simulator_impl.h"

#include <filesystem>
#include <string_view>

namespace parvelo::drive_sim {

using nlohmann::ordered_json;

namespace {

// The text is escaped here, so callers pass request values such as a client id raw and must not
// escape them first.
void error_page(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(
        "<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"utf-8\">"
        "<title>Anmeldung</title></head><body><h1>Anmeldung nicht möglich</h1><p>" +
            html_escape(text) + "</p></body></html>",
        "text/html; charset=utf-8");
}

// redirect_uri with the answer's parameters in the query (or the fragment).
std::string redirect_to(const AuthorizationRequest& request, FormPairs params) {
    // This tests has_state rather than the string, so a client that sent an empty state still gets
    // it back.
    if (request.has_state) {
        params.emplace_back("state", request.state);
    }
    char separator = '?';
    if (request.fragment) {
        separator = '#';
    } else if (request.redirect_uri.find('?') != std::string::npos) {
        separator = '&';
    }
    return request.redirect_uri + separator + encode_form(params);
}

void redirect(httplib::Response& res, const std::string& location) {
    res.status = 302;
    res.set_header("Location", location);
    res.set_content("", "text/plain");
}

// The redirect URI that the app's registration names, and the identity platform's rule for it:
// for desktop apps the port of a http://localhost redirect URI is ignored, so the registered
// one also matches another port on localhost. Anything else must match as registered
// (127.0.0.1 too).
constexpr std::string_view REGISTERED_REDIRECT = "http://localhost:5000/callback";

bool registered_redirect(std::string_view uri) {
    if (uri == REGISTERED_REDIRECT) {
        return true;
    }
    constexpr std::string_view host = "http://localhost:";
    constexpr std::string_view path = "/callback";
    if (uri.substr(0, host.size()) != host || uri.size() <= host.size() + path.size() ||
        uri.substr(uri.size() - path.size()) != path) {
        return false;
    }
    const std::string_view port = uri.substr(host.size(), uri.size() - host.size() - path.size());
    return port.size() <= 5 && port.find_first_not_of("0123456789") == std::string_view::npos;
}

// Reading starts at index 6, just after the letters "AADSTS", and stops at the first character
// that is not a digit. A description with no digit there gives 0.
int error_code_of(const std::string& description) {
    // "AADSTS70008: ..." -> 70008
    int code = 0;
    for (std::size_t i = 6;
         i < description.size() && description[i] >= '0' && description[i] <= '9'; ++i) {
        code = code * 10 + (description[i] - '0');
    }
    return code;
}

}  // namespace

// Validates in two stages. Until client and redirect URI have been accepted, errors are shown as a
// page; after that they travel to the client through the redirect. A valid request then either
// gets its code at once or, with the consent option, is stored until serve_consent receives the
// user's decision.
void Simulator::Impl::serve_authorize(const httplib::Request& /*req*/, httplib::Response& res,
                                      const std::string& tenant, const std::string& query) {
    const FormPairs params = parse_form(query);
    // An empty parameter counts as missing, so "scope=" fails in the same way as no scope at all.
    const auto get = [&](const char* name) {
        const auto value = form_value(params, name);
        return value && !value->empty() ? value : std::nullopt;
    };
    AuthorizationRequest request;
    const auto client_id = get("client_id");
    const auto redirect_uri = get("redirect_uri");
    // Without a usable client or redirect_uri there is nowhere to send an error to.
    if (!client_id) {
        error_page(res, 400,
                   "AADSTS900144: The request body must contain the following "
                   "parameter: 'client_id'.");
        return;
    }
    // Without a configured client id, any non-empty one is accepted.
    if (options.client_id && *client_id != *options.client_id) {
        error_page(res, 400,
                   "AADSTS700016: Application with identifier '" + *client_id +
                       "' was not found in the directory.");
        return;
    }
    if (!redirect_uri ||
        !(redirect_uri->rfind("http://", 0) == 0 || redirect_uri->rfind("https://", 0) == 0)) {
        error_page(res, 400,
                   "AADSTS50011: The redirect URI specified in the request is missing "
                   "or not valid.");
        return;
    }
    // This must pass before the first use of fail below, since fail redirects to this URI.
    // Otherwise the simulator would send browsers to addresses that are not registered.
    if (!registered_redirect(*redirect_uri)) {
        error_page(res, 400,
                   "AADSTS50011: The redirect URI '" + *redirect_uri +
                       "' specified in the request does not match the redirect URIs configured "
                       "for the application '" +
                       *client_id + "'.");
        return;
    }
    request.client_id = *client_id;
    request.redirect_uri = *redirect_uri;
    // Uses form_value instead of get, because an empty state was still sent and has to be
    // returned.
    if (const auto state = form_value(params, "state")) {
        request.state = *state;
        request.has_state = true;
    }
    // The fragment flag is set before the mode is checked, so that fail already knows where to put
    // its parameters. An unsupported mode is reported in the query.
    const std::string mode = get("response_mode").value_or("query");
    request.fragment = mode == "fragment";

    // Captures request by reference, so it sees the fields filled in so far. Use it only once
    // redirect_uri and state are set.
    const auto fail = [&](const std::string& error, const std::string& description) {
        redirect(res, redirect_to(request, {{"error", error}, {"error_description", description}}));
    };
    if (mode != "query" && mode != "fragment") {
        fail("invalid_request", "AADSTS900144: response_mode '" + mode + "' is not supported.");
        return;
    }
    if (get("response_type").value_or("") != "code") {
        fail("unsupported_response_type",
             "AADSTS700054: response_type must be 'code' for this application.");
        return;
    }
    const auto scope = get("scope");
    if (!scope) {
        fail("invalid_request",
             "AADSTS900144: The request body must contain the following "
             "parameter: 'scope'.");
        return;
    }
    request.scope = *scope;
    // The method is looked at only when there is a challenge; a code_challenge_method on its own
    // is ignored.
    if (const auto challenge = get("code_challenge")) {
        request.code_challenge = *challenge;
        // RFC 7636: without a method the challenge is the verifier itself.
        request.challenge_method = get("code_challenge_method").value_or("plain");
        if (request.challenge_method != "S256" && request.challenge_method != "plain") {
            fail("invalid_request", "AADSTS501491: Invalid code_challenge_method.");
            return;
        }
    }

    // The checks above work on this request's own data. From here on, auth and consents are shared
    // between requests, so the lock is held until the answer is complete.
    const std::lock_guard lock(mutex);
    if (!options.consent) {
        redirect(res, redirect_to(request, {{"code", auth.issue_code(request)}}));
        return;
    }
    // The form carries only this random id. Scope, redirect URI and challenge stay in consents, so
    // the decision applies to exactly the request that was checked.
    const std::string id = random_token(16);
    consents[id] = request;
    res.status = 200;
    res.set_content(
        "<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"utf-8\">"
        "<title>Zugriff zulassen?</title></head><body>"
        "<h1>Zugriff zulassen?</h1><p>Die App <b>" +
            html_escape(request.client_id) + "</b> möchte auf Folgendes zugreifen: <b>" +
            html_escape(request.scope) + "</b></p><form method=\"post\" action=\"/" +
            html_escape(tenant) +
            "/oauth2/v2.0/consent\"><input type=\"hidden\" name=\"request\" "
            "value=\"" +
            html_escape(id) +
            "\">"
            "<button type=\"submit\" name=\"decision\" value=\"allow\">Zulassen</button> "
            "<button type=\"submit\" name=\"decision\" value=\"deny\">Ablehnen</button>"
            "</form></body></html>",
        "text/html; charset=utf-8");
}

// Finishes what serve_authorize began: it finds the stored request by its id and redirects with
// either a code or access_denied.
void Simulator::Impl::serve_consent(const httplib::Request& req, httplib::Response& res,
                                    const std::string& /*tenant*/) {
    const FormPairs form = parse_form(req.body);
    const std::string id = form_value(form, "request").value_or("");
    const std::string decision = form_value(form, "decision").value_or("");
    const std::lock_guard lock(mutex);
    const auto it = consents.find(id);
    // An unreadable decision is refused before anything is erased, so the request stays pending
    // and can still be answered.
    if (it == consents.end() || (decision != "allow" && decision != "deny")) {
        error_page(res, 400, "Diese Anfrage ist unbekannt oder bereits beantwortet.");
        return;
    }
    // A copy, because erasing the entry would leave a reference dangling. Erasing it before
    // answering means each request is decided once; submitting the form again gives the 400 page.
    const AuthorizationRequest request = it->second;
    consents.erase(it);
    if (decision == "allow") {
        redirect(res, redirect_to(request, {{"code", auth.issue_code(request)}}));
    } else {
        redirect(res, redirect_to(request,
                                  {{"error", "access_denied"},
                                   {"error_description",
                                    "AADSTS65004: User declined to consent to access the app."}}));
    }
}

void Simulator::Impl::serve_token(const httplib::Request& req, httplib::Response& res) {
    std::map<std::string, std::string> form;
    for (auto& [name, value] : parse_form(req.body)) {
        form.emplace(std::move(name), std::move(value));  // the first value counts
    }
    // Parsing needs only the request, so the lock is taken just before auth is used.
    const std::lock_guard lock(mutex);
    const auto result = auth.token(form, options.client_id);
    res.set_header("Cache-Control", "no-store, no-cache");
    res.set_header("Pragma", "no-cache");
    // The result holds either a body or an error. Every refusal is answered with status 400, and
    // the kind of error is told in the JSON.
    if (result.body) {
        json_answer(res, 200, *result.body);
    } else {
        ordered_json body;
        body["error"] = result.error.error;
        body["error_description"] = result.error.description;
        // The braces make this a JSON array with one number: a description starting with
        // "AADSTS70008:" gives [70008].
        body["error_codes"] = {error_code_of(result.error.description)};
        body["timestamp"] = iso8601(now_seconds());
        body["trace_id"] = random_token(16);
        body["correlation_id"] = random_token(16);
        json_answer(res, 400, body);
    }
    // Runs after refusals as well as after successful answers.
    persist();
}

// Serves two kinds of page: a sharing link, "/s/{token}", and an item addressed by its id. Both
// end in the same listing, but only a link can expire or carry a note about its permission.
void Simulator::Impl::serve_page(httplib::Response& res, const std::string& raw_path) {
    const bool share = raw_path.rfind("/s/", 0) == 0;
    // Drops 3 characters for "/s/", so "/s/abc" gives "abc", and otherwise a prefix of 7. The
    // caller must therefore pass only paths at least that long, because substr throws beyond the
    // end.
    const std::string key = percent_decode(raw_path.substr(share ? 3 : 7), false);
    const std::lock_guard lock(mutex);
    Item* item = nullptr;
    std::string note;
    if (share) {
        const auto [found, permission] = drive.find_share(key);
        // A link whose time equals the present has already expired. A time that cannot be parsed
        // counts as 0, the epoch, and so as expired too.
        if (found != nullptr && permission->expiration &&
            parse_iso8601(*permission->expiration).value_or(0) <= now_seconds()) {
            error_page(res, 410, "Dieser Link ist abgelaufen.");
            return;
        }
        item = found;
        if (permission != nullptr) {
            note = permission->link_type == "edit" ? "Bearbeiten erlaubt" : "Nur ansehen";
        }
    } else {
        // The sync delay is honoured here, so an item too new to have reached the cloud gets the
        // 404 page.
        item = drive.find_by_id(key, true);
    }
    if (item == nullptr) {
        error_page(res, 404, "Dieses Element gibt es nicht (mehr).");
        persist();
        return;
    }
    // "/Bilder/x" is shown as "x". The root has no last part, so it gets a fixed title.
    const std::string name =
        item->path == "/" ? std::string("OneDrive") : item->path.substr(item->path.rfind('/') + 1);
    std::string list;
    std::error_code ec;
    // The leading slash has to go: joining a path that starts with one would discard options.root.
    // For "/" the rest is empty, which leaves the root folder itself.
    const std::filesystem::path local = options.root / from_utf8(item->path.substr(1));
    // For a plain file the iterator's constructor sets ec instead of throwing, so the loop does
    // not run and the page shows no list.
    for (std::filesystem::directory_iterator it(local, ec), end; !ec && it != end;
         it.increment(ec)) {
        list += "<li>" + html_escape(to_utf8(it->path().filename())) + "</li>";
    }
    res.status = 200;
    // The name is escaped here and the list entries were escaped as they were added. The note is
    // one of two fixed texts and needs no escaping.
    res.set_content("<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"utf-8\"><title>" +
                        html_escape(name) + "</title></head><body><h1>" + html_escape(name) +
                        "</h1>" + (note.empty() ? "" : "<p>" + note + "</p>") +
                        (list.empty() ? "" : "<ul>" + list + "</ul>") + "</body></html>",
                    "text/html; charset=utf-8");
    persist();
}

}  // namespace parvelo::drive_sim
