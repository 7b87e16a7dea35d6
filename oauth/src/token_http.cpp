// SPDX-License-Identifier: MIT
// The POST to the token endpoint, shared by the code exchange and the refresh.
#include "http/session.h"
#include "internal.h"

namespace parvelo::oauth {

using json = nlohmann::json;
namespace {

// The endpoint's own words on a refusal: " invalid_grant: AADSTS70008: …", or nothing.
std::string error_details(const std::string& body) {
    // With exceptions turned off, a body that is not JSON parses to a discarded value. That is no
    // object either, so an HTML error page adds no details.
    const json answer = json::parse(body, nullptr, false);
    if (!answer.is_object()) {
        return {};
    }
    std::string details;
    if (const auto e = answer.find("error"); e != answer.end() && e->is_string()) {
        details = e->get<std::string>();
    }
    if (const auto d = answer.find("error_description"); d != answer.end() && d->is_string()) {
        details += (details.empty() ? "" : ": ") + d->get<std::string>();
    }
    // The separator comes with the text, so callers append the result straight after the status:
    // "HTTP 400" becomes "HTTP 400, invalid_grant: …".
    return details.empty() ? details : ", " + one_line(details);
}

}  // namespace

json post_token_form(const std::string& url, const Fields& fields,
                     const std::function<void()>& tick) {
    http::Response response;
    try {
        http::Session session({"Accept: application/json"});
        session.set_tick(tick);
        response = session.request(
            "POST", url, http::Body{"application/x-www-form-urlencoded", form_encode(fields)});
    } catch (const http::Error& e) {
        // A transport failure becomes a plain Error, not Refused, because no answer has judged the
        // grant.
        throw Error(std::string(e.kind() == http::Error::Kind::refused
                                    ? "Adresse des Anmeldedienstes nicht zulässig ("
                                    : "Anmeldedienst nicht erreichbar (") +
                    "Token-Endpunkt: " + e.detail() + ")");
    }
    return read_token_answer(response.status, response.body);
}

// The status is judged before the body is parsed as the result, so an error answer need not be
// JSON. Statuses outside 400 to 599 pass on to the object check.
json read_token_answer(long status, const std::string& body) {
    const std::string detail = "Token-Endpunkt, HTTP " + std::to_string(status);
    if (status == 400 || status == 401) {
        throw Refused("Der Anmeldedienst lehnt die Anmeldung ab (" + detail + error_details(body) +
                      ")");
    }
    // 400 and 401 have already thrown Refused. A 403 or 429 gets the same wording but a plain
    // Error, and 503 is reported as a disturbance.
    if (status >= 400 && status <= 599) {
        throw Error(std::string(status >= 500 ? "Der Anmeldedienst ist gestört"
                                              : "Der Anmeldedienst lehnt die Anmeldung ab") +
                    " (" + detail + error_details(body) + ")");
    }
    json result = json::parse(body, nullptr, false);
    // Valid JSON such as null or an array is turned away too, so callers always get an object,
    // though its fields are unchecked.
    if (!result.is_object()) {
        throw Error("Antwort des Anmeldedienstes nicht lesbar (" + detail + ", kein JSON-Objekt)");
    }
    return result;
}

std::string access_token_of(const json& token) {
    const auto it = token.is_object() ? token.find("access_token") : token.end();
    // The order matters: end() must not be dereferenced, and get_ref throws the JSON library's own
    // exception on a value that is no string.
    if (it == token.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
        throw Error("Die Anmeldung lieferte kein Zugangstoken (access_token fehlt).");
    }
    return it->get<std::string>();
}

}  // namespace parvelo::oauth
