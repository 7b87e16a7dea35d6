// SPDX-License-Identifier: MIT
#include "workflows/settings_file.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "oauth/config_text.h"
#include "oauth/sign_in.h"
#include "workflows/paths.h"

namespace parvelo {

// Reads the settings file's text into a SettingsFile and answers from it whether setup is needed,
// what it asks for and where OneDrive lies. read_settings_file passes the text to
// settings_from_text, which fills the members only in the state Object; the readers therefore
// check the state as well as the members. The functions that build new settings return the text
// and write nothing to disk.
const std::vector<std::string> SETUP_SCOPES = oauth::REGISTERED_SCOPES;

std::string built_in_client_id() {
    return oauth::built_in_client_id();
}

const char* setup_redirect_uri() {
    return oauth::REDIRECT_URI;
}

std::optional<LocalService> local_service(const SettingsFile& settings) {
    if (settings.state != SettingsFile::State::Object) {
        return std::nullopt;
    }
    const std::vector<std::string> services = oauth::loopback_services(settings.members);
    if (services.empty()) {
        return std::nullopt;
    }
    std::string addresses;
    for (const std::string& service : services) {
        // The separator goes before each entry but the first, so "a" and "b" become "a, b".
        addresses += (addresses.empty() ? "" : ", ") + service;
    }
    return LocalService{"Parvelo – lokaler Testdienst " + addresses,
                        "Parvelo arbeitet gegen einen lokalen Testdienst (" + addresses +
                            "), nicht gegen Microsoft (config.json nennt ihn)."};
}

SettingsFile read_settings_file(const std::filesystem::path& file) {
    SettingsFile settings;
    std::error_code ec;
    // This overload reports through ec instead of throwing. If the status cannot be determined it
    // returns false, and the file counts as missing.
    if (!std::filesystem::exists(file, ec)) {
        return settings;
    }
    settings.state = SettingsFile::State::Broken;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A failed open leaves its mark on in and ends here. An empty file sets the failbit on text,
    // not on in, so it goes on to the parser as an empty string.
    if (!in || in.bad()) {
        settings.problem = "nicht lesbar";
        return settings;
    }
    return settings_from_text(text.str());
}

SettingsFile settings_from_text(const std::string& text) {
    oauth::ConfigText parsed = oauth::parse_config_text(text);
    SettingsFile settings;
    switch (parsed.fault) {
        case oauth::ConfigText::Fault::not_json:
            settings.state = SettingsFile::State::Broken;
            settings.problem = parsed.detail;
            break;
        case oauth::ConfigText::Fault::not_object:
            settings.state = SettingsFile::State::Broken;
            settings.problem = "kein JSON-Objekt";
            break;
        case oauth::ConfigText::Fault::none:
            settings.state = SettingsFile::State::Object;
            settings.members = std::move(parsed.members);
            break;
    }
    return settings;
}

// A missing file needs setup and a broken one does not, so setup_asks returns nothing for a broken
// file too.
bool needs_setup(const SettingsFile& settings) {
    if (settings.state != SettingsFile::State::Object) {
        return settings.state == SettingsFile::State::Missing;
    }
    return !oauth::client_id_filled(settings.members);
}

SetupAsks setup_asks(const SettingsFile& settings, bool built_in_id, bool variable_set) {
    if (!needs_setup(settings)) {
        return SetupAsks::nothing;
    }
    // Without a built-in id the client id is asked for first, whether or not a OneDrive folder is
    // known.
    if (!built_in_id) {
        return SetupAsks::client_id;
    }
    return variable_set || onedrive_setting(settings) ? SetupAsks::nothing : SetupAsks::onedrive;
}

std::optional<std::filesystem::path> onedrive_setting(const SettingsFile& settings) {
    // find on a JSON value that is not an object returns end(), so it may run before the state is
    // checked.
    const auto it = settings.members.find("onedrive");
    if (settings.state != SettingsFile::State::Object || it == settings.members.end() ||
        !it->is_string() || it->get<std::string>().empty()) {
        return std::nullopt;
    }
    return from_utf8(it->get<std::string>());
}

OneDriveRoot onedrive_root(const std::filesystem::path& variable,
                           const std::optional<std::filesystem::path>& setting) {
    OneDriveRoot root;
    // The variable wins whenever it is not empty. The setting is not tried as a fallback, even if
    // the variable's path does not exist.
    root.path = !variable.empty() ? variable : setting.value_or(std::filesystem::path());
    std::error_code ec;
    root.present = !root.path.empty() && std::filesystem::exists(root.path, ec);
    return root;
}

std::optional<std::string> client_id_from(std::string_view typed) {
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!typed.empty() && blank(static_cast<unsigned char>(typed.front()))) {
        typed.remove_prefix(1);
    }
    while (!typed.empty() && blank(static_cast<unsigned char>(typed.back()))) {
        typed.remove_suffix(1);
    }
    // The form is 36 characters long: 32 hexadecimal digits and hyphens at the indexes 8, 13, 18
    // and 23. Digits pass in either case and are returned as typed.
    constexpr std::string_view form = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    if (typed.size() != form.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < form.size(); ++i) {
        const auto c = static_cast<unsigned char>(typed[i]);
        if (form[i] == '-' ? c != '-' : std::isxdigit(c) == 0) {
            return std::nullopt;
        }
    }
    return std::string(typed);
}

std::string settings_after_setup(const SettingsFile& settings, const std::string& client_id,
                                 const std::filesystem::path& onedrive) {
    // Working on a copy keeps members that setup does not know. An empty client_id or onedrive
    // leaves the existing entry alone, while the scopes are replaced each time.
    nlohmann::ordered_json members = settings.members;
    if (!client_id.empty()) {
        members["client_id"] = client_id;
    }
    members["scopes"] = SETUP_SCOPES;
    if (!onedrive.empty()) {
        members["onedrive"] = to_utf8(onedrive);
    }
    return members.dump(2) + "\n";
}

std::string settings_with_onedrive(const SettingsFile& settings,
                                   const std::filesystem::path& onedrive) {
    // Only this one entry changes; unlike settings_after_setup, the scopes stay as they were.
    nlohmann::ordered_json members = settings.members;
    members["onedrive"] = to_utf8(onedrive);
    return members.dump(2) + "\n";
}

}  // namespace parvelo
