// SPDX-License-Identifier: MIT
#include "workflows/settings_file.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "workflows/paths.h"

namespace parvelo {

// Only reads the bytes and tells a file that isn't there from one that can't be read; what the
// text means is left to settings_from_text.
SettingsFile read_settings_file(const std::filesystem::path& file) {
    SettingsFile settings;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        return settings;
    }
    // Set before the read, so that the early return below reports a file that exists but can't be
    // read as Broken, which needs_setup treats differently from Missing.
    settings.state = SettingsFile::State::Broken;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file passes this check: inserting nothing sets the failure bit on text, not on in.
    // Its empty text then fails in the parser and comes back as Broken.
    if (!in || in.bad()) {
        settings.problem = "nicht lesbar";
        return settings;
    }
    return settings_from_text(text.str());
}

// The state starts as Broken and turns to Object only at the end. On every return members is a
// JSON object, empty after a failure, so the functions that add keys can work on any result.
SettingsFile settings_from_text(const std::string& text) {
    SettingsFile settings;
    settings.state = SettingsFile::State::Broken;
    try {
        settings.members = nlohmann::ordered_json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        // Syntax errors, and numbers too large for a double (out_of_range).
        settings.members = nlohmann::ordered_json::object();
        settings.problem = e.what();
        return settings;
    }
    // Text such as [1, 2] is valid JSON, but setting a member by name on an array would throw
    // later on.
    if (!settings.members.is_object()) {
        settings.members = nlohmann::ordered_json::object();
        settings.problem = "kein JSON-Objekt";
        return settings;
    }
    settings.state = SettingsFile::State::Object;
    return settings;
}

// A Broken file gives false, so it doesn't count as a first start. In an Object, a client_id that
// is absent, not a string (42, say), empty or still holding the placeholder anywhere gives true.
bool needs_setup(const SettingsFile& settings) {
    if (settings.state != SettingsFile::State::Object) {
        return settings.state == SettingsFile::State::Missing;
    }
    const auto id = settings.members.find("client_id");
    if (id == settings.members.end() || !id->is_string()) {
        return true;
    }
    const auto text = id->get<std::string>();
    return text.empty() || text.find("SETZE_HIER") != std::string::npos;
}

std::optional<std::filesystem::path> onedrive_setting(const SettingsFile& settings) {
    const auto it = settings.members.find("onedrive");
    if (settings.state != SettingsFile::State::Object || it == settings.members.end() ||
        !it->is_string() || it->get<std::string>().empty()) {
        return std::nullopt;
    }
    return from_utf8(it->get<std::string>());
}

// A non-empty variable wins even when its folder doesn't exist: the setting is then not tried, and
// the path comes back with present false.
OneDriveRoot onedrive_root(const std::filesystem::path& variable,
                           const std::optional<std::filesystem::path>& setting) {
    OneDriveRoot root;
    root.path = !variable.empty() ? variable : setting.value_or(std::filesystem::path());
    std::error_code ec;
    root.present = !root.path.empty() && std::filesystem::exists(root.path, ec);
    return root;
}

// Gives the text without surrounding white space, letter case kept, or none unless it has the
// 8-4-4-4-12 form.
std::optional<std::string> client_id_from(std::string_view typed) {
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!typed.empty() && blank(static_cast<unsigned char>(typed.front()))) {
        typed.remove_prefix(1);
    }
    while (!typed.empty() && blank(static_cast<unsigned char>(typed.back()))) {
        typed.remove_suffix(1);
    }
    constexpr std::string_view form = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    if (typed.size() != form.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < form.size(); ++i) {
        const auto c = static_cast<unsigned char>(typed[i]);
        // True on a mismatch: positions 8, 13, 18 and 23 must hold a hyphen, the other 32 a hex
        // digit.
        if (form[i] == '-' ? c != '-' : std::isxdigit(c) == 0) {
            return std::nullopt;
        }
    }
    return std::string(typed);
}

// Works on a copy, so other members survive. Existing keys keep their place and new ones go to the
// end; an empty onedrive leaves an earlier entry as it was.
std::string settings_after_setup(const SettingsFile& settings, const std::string& client_id,
                                 const std::filesystem::path& onedrive) {
    nlohmann::ordered_json members = settings.members;
    members["client_id"] = client_id;
    members["scopes"] = SETUP_SCOPES;
    if (!onedrive.empty()) {
        members["onedrive"] = to_utf8(onedrive);
    }
    return members.dump(2) + "\n";
}

// Unlike settings_after_setup, this writes the entry even for an empty path.
std::string settings_with_onedrive(const SettingsFile& settings,
                                   const std::filesystem::path& onedrive) {
    nlohmann::ordered_json members = settings.members;
    members["onedrive"] = to_utf8(onedrive);
    return members.dump(2) + "\n";
}

}  // namespace parvelo
