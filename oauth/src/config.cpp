// SPDX-License-Identifier: MIT
// The settings file: client identifier, scopes and the two endpoint roots.
#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string_view>

#include "base/text.h"
#include "base/utf8.h"
#include "http/session.h"
#include "oauth/config_text.h"
#include "oauth/sign_in.h"

namespace parvelo::oauth {

using json = nlohmann::ordered_json;
namespace {

constexpr const char* CLIENT_ID_MESSAGE = "config.json: client_id fehlt/Platzhalter.";

// The hosts that may receive the tokens: the identity platform's and the drive's own, in the
// public and the national clouds. Anything else named in config.json would get the refresh
// token or the access token of whoever starts Parvelo in a folder that holds such a file.
struct Service {
    const char* member;
    const char* what;  // for the message
    std::array<std::string_view, 4> hosts;
};
constexpr Service AUTHORITY_SERVICE = {
    "authority",
    "keinen Anmeldedienst von Microsoft",
    {"login.microsoftonline.com", "login.microsoftonline.us", "login.partner.microsoftonline.cn"}};
constexpr Service GRAPH_SERVICE = {"graph_url",
                                   "keinen OneDrive-Dienst von Microsoft",
                                   {"graph.microsoft.com", "graph.microsoft.us",
                                    "dod-graph.microsoft.us", "microsoftgraph.chinacloudapi.cn"}};

bool known_host(const Service& service, std::string_view host) {
    return http::is_loopback_host(host) ||
           std::any_of(service.hosts.begin(), service.hosts.end(), [&](std::string_view known) {
               return !known.empty() && same_ascii_text(host, known);
           });
}

[[noreturn]] void refuse_host(const Service& service, const std::string& host) {
    std::string allowed;
    for (std::string_view known : service.hosts) {
        if (!known.empty()) {
            allowed += std::string(known) + ", ";
        }
    }
    throw Error(std::string("config.json: ") + service.member + " nennt " + service.what +
                " (Host „" + one_line(host) + "“; zulässig sind " + allowed +
                "127.0.0.1, localhost und [::1]).");
}

struct Root {
    std::string url;     // without a trailing "/"
    std::string origin;  // scheme, host and port
    bool loopback = false;
};

// An endpoint root must be https; plain http is only for a server on this machine (tests, the
// simulator). Userinfo, query and fragment are refused because paths are appended to the root.
std::optional<Root> checked_root(const json& config, const Service& service) {
    const char* member = service.member;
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
    if (!known_host(service, host)) {
        refuse_host(service, host);
    }
    return Root{url, scheme + "://" + authority, http::is_loopback_host(host)};
}

}  // namespace

Settings load_config(const std::filesystem::path& file, const std::string& built_in) {
    const std::string name = to_utf8(file.filename());
    std::error_code ec;
    if (!built_in.empty() && !std::filesystem::exists(file, ec) && !ec) {
        return parse_config("{}", name, built_in);  // nothing to set: the build's registration
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw Error(name + " kann nicht gelesen werden (Datei fehlt oder ist nicht lesbar).");
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        throw Error(name + " kann nicht gelesen werden.");
    }
    return parse_config(text.str(), name, built_in);
}

ConfigText parse_config_text(const std::string& text) {
    ConfigText parsed;
    try {
        // A UTF-8 byte-order mark, as some Windows editors write it, is skipped by the parser.
        json config = json::parse(text);
        if (!config.is_object()) {
            parsed.fault = ConfigText::Fault::not_object;
            return parsed;
        }
        parsed.members = std::move(config);
    } catch (const json::exception& e) {
        // Syntax errors, and numbers too large for a double (out_of_range).
        parsed.fault = ConfigText::Fault::not_json;
        parsed.detail = e.what();
    }
    return parsed;
}

bool client_id_filled(const json& members) {
    const auto id = members.find("client_id");
    return id != members.end() && id->is_string() && !id->get_ref<const std::string&>().empty() &&
           id->get_ref<const std::string&>().find("SETZE_HIER") == std::string::npos;
}

Settings parse_config(const std::string& text, const std::string& name,
                      const std::string& built_in) {
    const ConfigText parsed = parse_config_text(text);
    switch (parsed.fault) {
        case ConfigText::Fault::not_json:
            throw Error(name + " ist kein gültiges JSON (" + parsed.detail + ")");
        case ConfigText::Fault::not_object:
            throw Error(name + ": erwartet wird ein JSON-Objekt.");
        case ConfigText::Fault::none:
            break;
    }
    const json& config = parsed.members;

    Settings settings;
    const bool own_id = client_id_filled(config);
    if (own_id) {
        settings.client_id = config["client_id"].get<std::string>();
    } else if (!built_in.empty()) {
        settings.client_id = built_in;
    } else {
        throw Error(CLIENT_ID_MESSAGE);
    }

    const auto scopes = config.find("scopes");
    if (scopes == config.end()) {
        // The built-in registration is set up for refresh tokens; an own one may not be.
        settings.scopes = own_id ? std::vector<std::string>{"Files.ReadWrite"} : REGISTERED_SCOPES;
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

    if (const auto root = checked_root(config, AUTHORITY_SERVICE)) {
        settings.authority = root->url;
    }
    if (const auto root = checked_root(config, GRAPH_SERVICE)) {
        settings.graph_url = root->url;
    }
    return settings;
}

std::vector<std::string> loopback_services(const json& members) {
    std::vector<std::string> origins;
    for (const Service* service : {&AUTHORITY_SERVICE, &GRAPH_SERVICE}) {
        std::optional<Root> root;
        try {
            root = checked_root(members, *service);
        } catch (const Error&) {
            continue;  // refused: sign-in sends nothing there
        }
        if (root && root->loopback &&
            std::find(origins.begin(), origins.end(), root->origin) == origins.end()) {
            origins.push_back(root->origin);
        }
    }
    return origins;
}

}  // namespace parvelo::oauth
