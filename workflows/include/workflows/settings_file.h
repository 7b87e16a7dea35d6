// SPDX-License-Identifier: MIT
#pragma once
// The settings file as the start-up sees it: whether it is there and sound, the OneDrive folder it
// may name, and the text that the first-run setup or the folder chooser writes back. The text is
// parsed, and the client id judged, by sign-in's rules (oauth/config_text.h); sign-in is stricter
// about the other members, which nothing here depends on.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvelo {

// The scopes that the first-run setup writes: offline_access makes the identity platform issue a
// refresh token, without which the browser sign-in would come back every hour. The built-in
// registration is used with the same ones.
extern const std::vector<std::string> SETUP_SCOPES;

// The application (client) id that the build names (CMake option PARVELO_CLIENT_ID), or empty
// text. With one, config.json needs no client_id, and one given there still wins.
std::string built_in_client_id();

// The redirect address that the application's registration must allow, as the first-run setup
// shows it: the sign-in's loopback listener.
const char* setup_redirect_uri();

struct SettingsFile {
    enum class State { Missing, Broken, Object };
    State state = State::Missing;
    nlohmann::ordered_json members = nlohmann::ordered_json::object();  // for State::Object
    std::string problem;  // for State::Broken: what is wrong, for the log
};

// Reads the file whole. A file that cannot be read, is not JSON or holds no JSON object is
// Broken; writers must leave such a file alone.
SettingsFile read_settings_file(const std::filesystem::path& file);
// The same for the text of a file that could be read.
SettingsFile settings_from_text(const std::string& text);

// True when the file is missing, or is an object without a usable client_id (absent, empty or an
// unfilled template): the first-run setup is then asked for.
bool needs_setup(const SettingsFile& settings);

// What the first-run setup asks at start-up, if anything.
enum class SetupAsks {
    nothing,
    client_id,  // and the OneDrive folder, where the variable does not name it
    onedrive,   // only the folder: the build names the client id
};
// Without a built-in id: the client id whenever needs_setup holds. With one: only the OneDrive
// folder, and only when needs_setup holds and neither the variable (`variable_set`) nor the file
// names the folder.
SetupAsks setup_asks(const SettingsFile& settings, bool built_in_id, bool variable_set);

// The member "onedrive" when it is a non-empty text; none for a missing or broken file.
std::optional<std::filesystem::path> onedrive_setting(const SettingsFile& settings);

struct OneDriveRoot {
    std::filesystem::path path;  // empty when neither the variable nor the setting names one
    bool present = false;        // the path names something that exists
};

// The variable OneDrive wins when it is set and non-empty; otherwise the setting names the root.
OneDriveRoot onedrive_root(const std::filesystem::path& variable,
                           const std::optional<std::filesystem::path>& setting);

// The application (client) id as typed, without surrounding blanks, when it has the form of a
// GUID (8-4-4-4-12 hexadecimal digits); none otherwise.
std::optional<std::string> client_id_from(std::string_view typed);

// What the window says where config.json names a service on this machine for the sign-in or the
// drive (the drive simulator, a test): Parvelo then talks to it, not to Microsoft.
struct LocalService {
    std::string title;  // the window's title
    std::string line;   // the first line of the activity log
};
// None for a missing or broken file, or one whose endpoints are Microsoft's.
std::optional<LocalService> local_service(const SettingsFile& settings);

// The file's text after the first-run setup: client_id (none when empty: the built-in one is
// used), the setup's scopes and, when one was chosen, onedrive, over whatever members the object
// held. Not for a Broken file.
std::string settings_after_setup(const SettingsFile& settings, const std::string& client_id,
                                 const std::filesystem::path& onedrive);
// The file's text with onedrive set and every other member kept. Not for a Broken file.
std::string settings_with_onedrive(const SettingsFile& settings,
                                   const std::filesystem::path& onedrive);

}  // namespace parvelo
