// SPDX-License-Identifier: MIT
// config.json as the settings file may hold it, read by sign-in and by the start-up: whatever it
// says, sign-in gets settings that keep every rule or a one-line error, settings written back
// read the same, and what the start-up and the first-run setup write over it keeps its members
// and is read by sign-in as they meant.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "oauth/sign_in.h"
#include "workflows/settings_file.h"

namespace {

using namespace parvelo::fuzz;

std::string lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// An endpoint root as requests are built on it: https, or http to this machine only; nothing
// after the path that an appended path would end up behind; a host of the service or this
// machine.
void check_root(const std::string& url, const std::vector<std::string>& hosts) {
    check(!url.empty() && url.back() != '/', "endpoint root ends in a separator", url);
    check(url.find_first_of("?#") == std::string::npos, "endpoint root has a query", url);
    const std::string scheme = lower(url.substr(0, url.find("://")));
    const std::string rest = url.substr(scheme.size() + 3);
    const std::string authority = rest.substr(0, rest.find('/'));
    check(!authority.empty() && authority.find('@') == std::string::npos,
          "endpoint root without a plain host", url);
    const std::string host =
        lower(authority.front() == '[' ? authority.substr(0, authority.find(']') + 1)
                                       : authority.substr(0, authority.find(':')));
    const bool loopback = host == "127.0.0.1" || host == "localhost" || host == "[::1]";
    if (scheme == "http") {
        check(loopback, "plain http to another machine", url);
    } else {
        check(scheme == "https", "endpoint root is neither https nor http", url);
    }
    check(loopback || std::find(hosts.begin(), hosts.end(), host) != hosts.end(),
          "endpoint root on a host of no such service", url);
}

const std::vector<std::string> AUTHORITY_HOSTS = {
    "login.microsoftonline.com", "login.microsoftonline.us", "login.partner.microsoftonline.cn"};
const std::vector<std::string> GRAPH_HOSTS = {"graph.microsoft.com", "graph.microsoft.us",
                                              "dod-graph.microsoft.us",
                                              "microsoftgraph.chinacloudapi.cn"};

constexpr const char* CLIENT_ID = "8c0a2f4e-1b2d-4c6e-9f10-2a3b4c5d6e7f";

// The start-up's reading of the same text, and the files that the setup and the folder chooser
// write from it.
void check_startup_reading(const std::string& text, bool sign_in_accepts) {
    const parvelo::SettingsFile file = parvelo::settings_from_text(text);
    check(file.state != parvelo::SettingsFile::State::Missing, "a text read as no file");
    check(file.members.is_object(), "members that are no object");
    if (file.state == parvelo::SettingsFile::State::Broken) {
        check(!sign_in_accepts, "start-up calls broken what sign-in accepts", file.problem);
        check(!file.problem.empty() && is_one_line(file.problem), "problem for the log",
              file.problem);
        return;
    }
    check(!sign_in_accepts || !parvelo::needs_setup(file), "setup asked for a usable file");

    const std::filesystem::path onedrive = "/home/anna/OneDrive – Müller";
    const auto chosen =
        parvelo::settings_from_text(parvelo::settings_with_onedrive(file, onedrive));
    check(parvelo::onedrive_setting(chosen) == onedrive, "chosen OneDrive folder lost");
    auto others = chosen.members;
    others.erase("onedrive");
    auto before = file.members;
    before.erase("onedrive");
    check(others == before, "choosing the folder changed other members");

    const auto set_up = parvelo::settings_after_setup(file, CLIENT_ID, onedrive);
    check(!parvelo::needs_setup(parvelo::settings_from_text(set_up)), "setup left setup to do");
    try {
        const parvelo::oauth::Settings settings = parvelo::oauth::parse_config(set_up);
        check(settings.client_id == CLIENT_ID && settings.scopes == parvelo::SETUP_SCOPES,
              "sign-in reads the setup's file differently", set_up);
    } catch (const parvelo::oauth::Error& e) {
        // Endpoints that sign-in refuses stay refused; the setup does not touch them.
        check(file.members.contains("authority") || file.members.contains("graph_url"),
              "sign-in refuses the setup's file", e.what());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = text_of(data, size);
    parvelo::oauth::Settings settings;
    try {
        settings = parvelo::oauth::parse_config(text);
    } catch (const parvelo::oauth::Error& e) {
        check(starts_with(e.what(), "config.json"), "message does not name the file", e.what());
        check(is_one_line(e.what()), "message spans lines", e.what());
        check_startup_reading(text, false);
        return 0;
    }
    check_startup_reading(text, true);
    check(!settings.client_id.empty(), "empty client_id accepted");
    check(settings.client_id.find("SETZE_HIER") == std::string::npos, "placeholder accepted");
    check_root(settings.authority, AUTHORITY_HOSTS);
    nlohmann::json written = {{"client_id", settings.client_id},
                              {"scopes", settings.scopes},
                              {"authority", settings.authority},
                              {"graph_url", settings.graph_url}};
    check_root(settings.graph_url, GRAPH_HOSTS);

    const parvelo::oauth::Settings again = parvelo::oauth::parse_config(written.dump());
    check(again.client_id == settings.client_id && again.scopes == settings.scopes &&
              again.authority == settings.authority && again.graph_url == settings.graph_url,
          "settings written back read differently", written.dump());
    return 0;
}
