// SPDX-License-Identifier: MIT
#include "workflows/settings_file.h"

#include <gtest/gtest.h>

#include "test_support/temp_dir.h"
#include "workflows/paths.h"

namespace parvelo {
namespace {

using TempDir = parvelo::test_support::TempDir;
using State = SettingsFile::State;

// Runs the reading, querying and rewriting of a config.json through tables of short texts, with
// the expected outcome beside every input. A text becomes a SettingsFile, either from disk in a
// TempDir or directly through settings_from_text, and the setup, local-service and OneDrive
// questions are then put to that value. The writers hand back text and leave storing it to their
// caller, so their results are parsed again or compared as strings. The last steps on the way,
// choosing the OneDrive root and accepting a typed client id, need no SettingsFile at all. No test
// relies on state left by another.
TEST(SettingsFile, StateSetupAndOneDriveSetting) {
    struct Case {
        const char* text;  // null: no file
        State state;
        // Setup is due when there is no file or an object without a usable client_id. A Broken
        // file does not ask for it. An empty string, the number 7 and SETZE_HIER_DIE_ID count as
        // no id, while "abc" is enough here although it lacks the GUID form.
        bool needs_setup;
        // An empty string or a value that is not a string gives none, just like an absent member.
        const char* onedrive;  // expected setting; null: none
    };
    // The last row starts with a UTF-8 byte order mark, which must be skipped and not make the
    // text Broken.
    const Case cases[] = {
        {nullptr, State::Missing, true, nullptr},
        {"", State::Broken, false, nullptr},
        {"{\"client_id\": ", State::Broken, false, nullptr},
        {"[\"/srv/OneDrive\"]", State::Broken, false, nullptr},
        {"{}", State::Object, true, nullptr},
        // The folder counts even where sign-in would refuse the file.
        {R"({"onedrive": "/srv/OneDrive"})", State::Object, true, "/srv/OneDrive"},
        {R"({"client_id": "", "onedrive": "/srv/Ö"})", State::Object, true, "/srv/Ö"},
        {R"({"client_id": "SETZE_HIER_DIE_ID"})", State::Object, true, nullptr},
        {R"({"client_id": 7, "onedrive": 7})", State::Object, true, nullptr},
        {R"({"client_id": "abc", "onedrive": ""})", State::Object, false, nullptr},
        {"\xEF\xBB\xBF{\"client_id\": \"abc\", \"onedrive\": \"/o\"}", State::Object, false, "/o"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // A null text leaves the directory empty and so leads to Missing. The empty text still
        // creates a file, and that one is Broken.
        if (c.text != nullptr) {
            dir.write("config.json", c.text);
        }
        const SettingsFile file = read_settings_file(dir / "config.json");
        const std::string what = c.text != nullptr ? c.text : "(no file)";
        EXPECT_EQ(file.state, c.state) << what;
        // Compares two truth values: a problem text is present exactly when the state is Broken,
        // so Missing carries none.
        EXPECT_EQ(file.state == State::Broken, !file.problem.empty()) << what;
        EXPECT_EQ(needs_setup(file), c.needs_setup) << what;
        const auto setting = onedrive_setting(file);
        // Has to stop the test on a mismatch, because an unexpected setting would otherwise send
        // the row's null pointer into from_utf8.
        ASSERT_EQ(setting.has_value(), c.onedrive != nullptr) << what;
        if (setting) {
            EXPECT_EQ(*setting, from_utf8(c.onedrive)) << what;
        }
    }
}

TEST(SettingsFile, WhatTheSetupAsksWithAndWithoutABuiltInId) {
    using A = SetupAsks;
    struct Case {
        const char* text;  // null: no file
        // The columns are the answers without a built-in id, with one, and with one plus the
        // OneDrive variable. For "{}" they go from client_id to onedrive to nothing, as each
        // source removes one question. A client_id in the file ends the questions even when no
        // folder is set.
        A without_id, with_id, with_id_and_variable;
    };
    const Case cases[] = {
        {nullptr, A::client_id, A::onedrive, A::nothing},
        {"{}", A::client_id, A::onedrive, A::nothing},
        {R"({"onedrive": "/srv/OneDrive"})", A::client_id, A::nothing, A::nothing},
        {R"({"client_id": "abc"})", A::nothing, A::nothing, A::nothing},
        {"{\"client_id\": ", A::nothing, A::nothing, A::nothing},  // broken: left alone
    };
    for (const Case& c : cases) {
        // A default SettingsFile takes the place of a missing file, so this table needs no
        // directory.
        const SettingsFile file = c.text ? settings_from_text(c.text) : SettingsFile{};
        const std::string what = c.text != nullptr ? c.text : "(no file)";
        EXPECT_EQ(setup_asks(file, false, false), c.without_id) << what;
        // Shares its expectation with the call before it: while no id is built in, the variable
        // changes nothing about what is asked.
        EXPECT_EQ(setup_asks(file, false, true), c.without_id) << what;
        EXPECT_EQ(setup_asks(file, true, false), c.with_id) << what;
        EXPECT_EQ(setup_asks(file, true, true), c.with_id_and_variable) << what;
    }
    // The built-in id is never written into the file.
    EXPECT_FALSE(nlohmann::json::parse(settings_after_setup(SettingsFile{}, "", "/o"))
                     .contains("client_id"));
}

// Endpoints on this machine are named, each origin once; Microsoft's, and those that sign-in
// refuses (it sends nothing there), are not.
TEST(LocalService, LoopbackEndpointsAreNamedByTheirAddress) {
    struct Case {
        const char* text;
        // An address is scheme, host and port without the path, and several are joined by ", "
        // with the authority's first. /common and /v1.0 on port 43210 therefore give one address,
        // while ports 5001 and 5002 give two.
        const char* addresses;  // null: none
    };
    const Case cases[] = {
        {R"({"client_id": "abc"})", nullptr},
        {R"({"authority": "https://login.microsoftonline.com/contoso.onmicrosoft.com",
             "graph_url": "https://graph.microsoft.com/v1.0/"})",
         nullptr},
        {R"({"client_id": "abc", "authority": "http://127.0.0.1:43210/common",
             "graph_url": "http://127.0.0.1:43210/v1.0"})",
         "http://127.0.0.1:43210"},
        // Before the setup has written a client id, too.
        {R"({"graph_url": "http://localhost:8080/v1.0"})", "http://localhost:8080"},
        {R"({"authority": "http://[::1]:5001/common", "graph_url": "http://127.0.0.1:5002/v1.0"})",
         "http://[::1]:5001, http://127.0.0.1:5002"},
        {R"({"authority": "http://login.example.org/common"})", nullptr},
        {R"({"graph_url": "http://127.0.0.1:1/v1.0?x"})", nullptr},
        {"{\"graph_url\": ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto local = local_service(settings_from_text(c.text));
        // Guards the string concatenations below, which must not be given a null addresses
        // pointer.
        ASSERT_EQ(local.has_value(), c.addresses != nullptr);
        if (local) {
            EXPECT_EQ(local->title, std::string("Parvelo – lokaler Testdienst ") + c.addresses);
            EXPECT_EQ(local->line,
                      std::string("Parvelo arbeitet gegen einen lokalen Testdienst (") +
                          c.addresses + "), nicht gegen Microsoft (config.json nennt ihn).");
        }
    }
    // The temporary TempDir lives until the end of this full expression, so the directory still
    // exists during the read and merely has no config.json in it.
    EXPECT_FALSE(local_service(read_settings_file(TempDir() / "config.json")));
}

TEST(OneDriveRoot, VariableWinsAndAVanishedFolderIsMissing) {
    TempDir dir;
    const auto a = dir / "A";
    const auto b = dir / "B";
    std::filesystem::create_directories(a);
    std::filesystem::create_directories(b);
    // Never created, so it plays the folder that has vanished.
    const auto gone = dir / "gone";
    struct Case {
        const char* name;
        // An empty path means that the variable is not set.
        std::filesystem::path variable;
        std::optional<std::filesystem::path> setting;
        std::filesystem::path path;
        // False does not clear the path: a vanished folder keeps its name in the result. With the
        // variable at gone and the setting at the existing B, the result is gone and not present,
        // with no fallback to B.
        bool present;
    };
    const Case cases[] = {
        {"variable over setting", a, b, a, true},
        {"missing variable still wins", gone, b, gone, false},
        {"setting without variable", {}, b, b, true},
        {"vanished setting", {}, gone, gone, false},
        {"neither", {}, std::nullopt, {}, false},
    };
    for (const Case& c : cases) {
        const OneDriveRoot root = onedrive_root(c.variable, c.setting);
        EXPECT_EQ(root.path, c.path) << c.name;
        EXPECT_EQ(root.present, c.present) << c.name;
    }
}

TEST(ClientId, OnlyTheGuidFormIsTaken) {
    // Surrounding whitespace is dropped and the letter case kept. The digits must be hexadecimal
    // in groups of 8-4-4-4-12: 0a1b2c3d4-e5f-… has the right total length of 36 but groups of 9
    // and 3, so it is refused. Braces and missing dashes are refused too.
    const std::pair<const char*, const char*> cases[] = {
        {"0a1b2c3d-4e5f-6789-abcd-ef0123456789", "0a1b2c3d-4e5f-6789-abcd-ef0123456789"},
        {" \t0A1B2C3D-4E5F-6789-ABCD-EF0123456789\n", "0A1B2C3D-4E5F-6789-ABCD-EF0123456789"},
        {"{0a1b2c3d-4e5f-6789-abcd-ef0123456789}", nullptr},
        {"0a1b2c3d4e5f6789abcdef0123456789", nullptr},
        {"0a1b2c3d-4e5f-6789-abcd-ef012345678", nullptr},
        {"0a1b2c3d-4e5f-6789-abcd-ef01234567890", nullptr},
        {"0a1b2c3d-4e5f-6789-abcd-ef012345678g", nullptr},
        {"0a1b2c3d4-e5f-6789-abcd-ef0123456789", nullptr},
        {"SETZE_HIER", nullptr},
        {"", nullptr},
    };
    for (const auto& [typed, taken] : cases) {
        const auto id = client_id_from(typed);
        ASSERT_EQ(id.has_value(), taken != nullptr) << typed;
        if (id) {
            EXPECT_EQ(*id, taken);
        }
    }
}

TEST(SettingsText, WritersKeepOtherMembersInTheirOrder) {
    TempDir dir;
    dir.write(
        "config.json",
        R"({"graph_url": "http://127.0.0.1:9/v1.0", "client_id": "", "x": [1, {"y": null}]})");
    const SettingsFile file = read_settings_file(dir / "config.json");

    // ordered_json is needed here, since plain nlohmann::json sorts its keys and would hide a
    // changed order.
    const auto set_up = nlohmann::ordered_json::parse(
        settings_after_setup(file, "0a1b2c3d-4e5f-6789-abcd-ef0123456789", from_utf8("/srv/Ö")));
    // The empty client_id is filled where it stands, in second place, whereas scopes and onedrive
    // are new and go to the end.
    EXPECT_EQ(set_up.dump(), R"({"graph_url":"http://127.0.0.1:9/v1.0",)"
                             R"("client_id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789",)"
                             R"("x":[1,{"y":null}],"scopes":["Files.ReadWrite","offline_access"],)"
                             R"("onedrive":"/srv/Ö"})");
    // Without a chosen folder no onedrive member is written.
    EXPECT_FALSE(nlohmann::json::parse(settings_after_setup(file, "id", {})).contains("onedrive"));

    // Starts again from the same unchanged file, so client_id is still empty: choosing a folder
    // neither fills it nor adds scopes.
    const auto chosen = nlohmann::ordered_json::parse(settings_with_onedrive(file, "/srv/B"));
    EXPECT_EQ(chosen.dump(), R"({"graph_url":"http://127.0.0.1:9/v1.0","client_id":"",)"
                             R"("x":[1,{"y":null}],"onedrive":"/srv/B"})");
    // A new file holds the folder alone.
    EXPECT_EQ(settings_with_onedrive(SettingsFile{}, "/srv/B"),
              "{\n  \"onedrive\": \"/srv/B\"\n}\n");
}

}  // namespace
}  // namespace parvelo
