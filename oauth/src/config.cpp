// SPDX-License-Identifier: MIT
// The settings file: client identifier, scopes and the two endpoint roots.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "base/utf8.h"
#include "http/session.h"
#include "oauth/sign_in.h"

namespace parvelo::oauth {

using json = nlohmann::json;
namespace {

constexpr const char* CLIENT_ID_MESSAGE = "config.json: client_id fehlt/Platzhalter.";

// An endpoint root must be https; plain http is only for a server on this machine (tests, the
// simulator). Userinfo, query and fragment are refused because paths are appended to the root.
std::optional<std::string> checked_root(const json& config, const char* member) {
    if (!config.contains(member)) {
        return std::nullopt;
    }
    const std::string rule = std::string("config.json: ") + member +
                             " muss eine https://-Adresse sein (http:// nur für 127.0.0.1, "
                             "localhost oder [::1]).";
    const json& value = config[member];
    if (!value.is_string()) {
        throw Error(rule);
    }
    std::string url = value.get<std::string>();
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) {
        throw Error(rule);
    }
    const std::string scheme = url.substr(0, scheme_end);
    const std::string rest = url.substr(scheme_end + 3);
    const std::string authority = rest.substr(0, rest.find('/'));
    if (rest.find_first_of("?#") != std::string::npos || authority.find('@') != std::string::npos ||
        authority.empty()) {
        throw Error(rule);
    }
    std::string host;
    std::string port;
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos) {
            throw Error(rule);
        }
        host = authority.substr(0, close + 1);
        port = authority.substr(close + 1);
    } else {
        const auto colon = authority.find(':');
        host = authority.substr(0, colon);
        port = colon == std::string::npos ? "" : authority.substr(colon);
    }
    if (!port.empty() && (port.front() != ':' || port.size() == 1 ||
                          !std::all_of(port.begin() + 1, port.end(),
                                       [](unsigned char c) { return std::isdigit(c); }))) {
        throw Error(rule);
    }
    if (host.empty() || host == "[]" || !http::allowed_scheme(scheme, host)) {
        throw Error(rule);
    }
    return url;
}

}  // namespace

Settings load_config(const std::filesystem::path& file) {
    const std::string name = to_utf8(file.filename());
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw Error(name + " kann nicht gelesen werden (Datei fehlt oder ist nicht lesbar).");
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        throw Error(name + " kann nicht gelesen werden.");
    }
    return parse_config(text.str(), name);
}

Settings parse_config(const std::string& text, const std::string& name) {
    json config;
    try {
        // A UTF-8 byte-order mark, as some Windows editors write it, is skipped by the parser.
        config = json::parse(text);
    } catch (const json::exception& e) {
        // Syntax errors, and numbers too large for a double (out_of_range).
        throw Error(name + " ist kein gültiges JSON (" + e.what() + ")");
    }
    if (!config.is_object()) {
        throw Error(name + ": erwartet wird ein JSON-Objekt.");
    }

    Settings settings;
    const auto id = config.find("client_id");
    if (id == config.end() || !id->is_string() || id->get<std::string>().empty() ||
        id->get<std::string>().find("SETZE_HIER") != std::string::npos) {
        throw Error(CLIENT_ID_MESSAGE);
    }
    settings.client_id = id->get<std::string>();

    const auto scopes = config.find("scopes");
    if (scopes == config.end()) {
        settings.scopes = {"Files.ReadWrite"};
    } else {
        // Joining anything but a list of names would send a scope nobody asked for.
        const bool names =
            scopes->is_array() && std::all_of(scopes->begin(), scopes->end(),
                                              [](const json& s) { return s.is_string(); });
        if (!names) {
            throw Error(name + ": scopes muss eine Liste von Texten sein.");
        }
        settings.scopes = scopes->get<std::vector<std::string>>();
    }

    settings.authority = checked_root(config, "authority").value_or(DEFAULT_AUTHORITY);
    settings.graph_url = checked_root(config, "graph_url");
    return settings;
}

}  // namespace parvelo::oauth
