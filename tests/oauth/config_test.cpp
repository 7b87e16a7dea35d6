// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "fakes.h"
#include "oauth/sign_in.h"

namespace {

using oauth_test::TempDir;

// Checks how the text of config.json turns into Settings, and which content is refused with
// parvelo::oauth::Error. Most cases go through this helper, which writes the text to a fresh
// temporary folder and loads it with an empty built-in id; cases about a missing file or a
// built-in id call load_config or parse_config themselves. Refusals are checked by their message
// as well as their type, so that a file rejected for the wrong reason still fails the test.
parvelo::oauth::Settings load(const std::string& text) {
    TempDir dir;
    // As a build without an id of its own reads it.
    return parvelo::oauth::load_config(dir.write("config.json", text), "");
}

TEST(Config, MinimalFileKeepsTheDefaults) {
    // The unknown member "other" must be ignored, not refused.
    const auto s = load(R"({"client_id": "abc", "other": 1})");
    EXPECT_EQ(s.client_id, "abc");
    EXPECT_EQ(s.scopes, std::vector<std::string>{"Files.ReadWrite"});
    EXPECT_EQ(s.auth_url(), "https://login.microsoftonline.com/common/oauth2/v2.0/authorize");
    EXPECT_EQ(s.token_url(), "https://login.microsoftonline.com/common/oauth2/v2.0/token");
    EXPECT_EQ(s.graph_url, "https://graph.microsoft.com/v1.0");
}

TEST(Config, ReadsScopesAndEndpointsAndSkipsAByteOrderMark) {
    // The byte order mark needs an ordinary literal of its own, since escapes are not interpreted
    // inside a raw string.
    const auto s = load(
        "\xEF\xBB\xBF"
        R"({"client_id": "abc", "scopes": ["A", "B"],
        "authority": "https://login.microsoftonline.com/tenant-1/", "graph_url": "http://[::1]:8080/v1"})");
    EXPECT_EQ(s.scopes, (std::vector<std::string>{"A", "B"}));
    // The slash at the end of the authority is dropped before the path is appended; otherwise this
    // would read "tenant-1//oauth2".
    EXPECT_EQ(s.token_url(), "https://login.microsoftonline.com/tenant-1/oauth2/v2.0/token");
    EXPECT_EQ(s.graph_url, "http://[::1]:8080/v1");
}

TEST(Config, ClientIdMissingOrPlaceholderIsRefused) {
    // A wrong type such as 42 gets the same message as a missing id, and the placeholder is
    // recognized inside a longer value too.
    for (const char* text : {R"({})", R"({"client_id": null})", R"({"client_id": ""})",
                             R"({"client_id": "xxSETZE_HIERxx"})", R"({"client_id": 42})"}) {
        SCOPED_TRACE(text);
        try {
            load(text);
            // Records the failure without leaving the loop, so the remaining texts are still
            // tried.
            ADD_FAILURE() << "accepted";
        } catch (const parvelo::oauth::Error& e) {
            EXPECT_STREQ(e.what(), "config.json: client_id fehlt/Platzhalter.");
        }
    }
}

// The build's id stands in for a missing or unfilled client_id, with the scopes it is registered
// for; an id in the file and its scopes still win, and a broken file stays an error.
TEST(Config, BuiltInIdStandsInForAMissingOne) {
    // Has to outlive the table below, which keeps pointers from c_str().
    const std::string built_in = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
    const std::vector<std::string> registered{"Files.ReadWrite", "offline_access"};
    struct Case {
        const char* text;  // null: no file
        const char* client_id;
        std::vector<std::string> scopes;
    };
    // The registered scopes apply only when the built-in id is used and the file names no scopes.
    // With {"scopes": ["A"]} the id is built in but the scopes are A; with the id "own" and no
    // scopes, the general default Files.ReadWrite applies instead of the registered pair.
    const Case cases[] = {
        {nullptr, built_in.c_str(), registered},
        {R"({})", built_in.c_str(), registered},
        {R"({"client_id": "SETZE_HIER"})", built_in.c_str(), registered},
        {R"({"scopes": ["A"]})", built_in.c_str(), {"A"}},
        {R"({"client_id": "own"})", "own", {"Files.ReadWrite"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(no file)");
        TempDir dir;
        // For a null text nothing is written, so the path names a file that does not exist in a
        // folder that does.
        const auto file = c.text ? dir.write("config.json", c.text) : dir.path() / "config.json";
        const auto s = parvelo::oauth::load_config(file, built_in);
        EXPECT_EQ(s.client_id, c.client_id);
        EXPECT_EQ(s.scopes, c.scopes);
    }
    EXPECT_THROW(parvelo::oauth::parse_config("{\"client_id\": ", "config.json", built_in),
                 parvelo::oauth::Error);
    // Without one the rule holds as before, for a missing file too.
    TempDir dir;
    EXPECT_THROW(parvelo::oauth::load_config(dir.path() / "config.json", ""),
                 parvelo::oauth::Error);
}

TEST(Config, BrokenFilesFailWithTheirOwnMessage) {
    struct Case {
        const char* text;
        const char* message_part;
    };
    // The last two texts carry a valid client_id, so that only their scopes can be the reason for
    // the refusal: once a string instead of a list, once a list with a number in it.
    for (const Case& c :
         {Case{"{\"client_id\": ", "kein gültiges JSON"}, Case{R"(["client_id"])", "JSON-Objekt"},
          Case{R"({"client_id": "a", "scopes": "Files.ReadWrite"})", "scopes"},
          Case{R"({"client_id": "a", "scopes": ["A", 1]})", "scopes"}}) {
        SCOPED_TRACE(c.text);
        try {
            load(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const parvelo::oauth::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
        }
    }
    TempDir dir;
    EXPECT_THROW(parvelo::oauth::load_config(dir.path() / "config.json", ""),
                 parvelo::oauth::Error);
}

TEST(Config, EndpointsMustBeHttpsExceptOnLoopback) {
    struct Case {
        const char* url;
        bool accepted;
    };
    const Case cases[] = {
        {"https://localhost:8443/common", true},
        {"HTTPS://127.0.0.1/x", true},
        {"http://127.0.0.1:5555/common", true},
        {"http://localhost/common", true},
        {"http://LOCALHOST:1/common", true},
        {"http://[::1]:9/common", true},
        {"http://login.microsoftonline.com/common", false},
        {"http://127.0.0.1.example.org/common", false},
        {"http://localhost.example.org/common", false},
        {"http://localhost@evil.example.org/common", false},
        {"https://user@localhost/common", false},
        {"http://127.0.0.2/common", false},
        {"https://localhost/common?x=1", false},
        {"ftp://127.0.0.1/common", false},
        {"login.microsoftonline.com/common", false},
        {"https://", false},
        {"http://localhost:abc/common", false},
    };
    for (const char* member : {"authority", "graph_url"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(member) + " " + c.url);
            // Pairs that each begin with a string make nlohmann::json build an object here, not an
            // array of arrays.
            const std::string text = nlohmann::json{{"client_id", "a"}, {member, c.url}}.dump();
            if (c.accepted) {
                EXPECT_NO_THROW(load(text));
            } else {
                try {
                    load(text);
                    ADD_FAILURE() << "accepted";
                } catch (const parvelo::oauth::Error& e) {
                    EXPECT_NE(std::string(e.what()).find(member), std::string::npos) << e.what();
                    EXPECT_NE(std::string(e.what()).find("https://"), std::string::npos);
                }
            }
        }
    }
    // A value of the wrong type must also arrive as the sign-in code's own Error, not as an
    // exception of the JSON library.
    EXPECT_THROW(load(R"({"client_id": "a", "authority": 5})"), parvelo::oauth::Error);
}

// Only the identity platform's and the drive's own hosts (and this machine) get a token: each
// member has its own list, the host must match whole, and nothing is sent for a refused one.
TEST(Config, EndpointsMustBeTheServicesOwnHosts) {
    struct Case {
        const char* member;
        const char* url;
        bool accepted;
    };
    // Hosts compare without regard to case, and an explicit port 443 is fine. The look-alikes each
    // break a looser comparison: added text behind the name (.evil.example), in front of it
    // (evil-, xlogin., eu.), a final dot, a shortened ending (.co), or an escaped dot and a
    // backslash that some parsers would read as part of the host or as its end.
    const Case cases[] = {
        {"authority", "https://login.microsoftonline.com/common", true},
        {"authority", "https://login.microsoftonline.us/organizations/", true},
        {"authority", "https://login.partner.microsoftonline.cn/tenant-1", true},
        {"authority", "https://LOGIN.MicrosoftOnline.com:443/common", true},
        {"authority", "http://127.0.0.1:41234/common", true},
        {"graph_url", "https://graph.microsoft.com/v1.0", true},
        {"graph_url", "https://graph.microsoft.us/v1.0", true},
        {"graph_url", "https://dod-graph.microsoft.us/v1.0", true},
        {"graph_url", "https://microsoftgraph.chinacloudapi.cn/v1.0/", true},
        {"graph_url", "https://Graph.Microsoft.COM/beta", true},
        {"graph_url", "http://[::1]:8080/v1.0", true},
        {"graph_url", "https://localhost/v1.0", true},
        // Another service's host, on either side.
        {"authority", "https://graph.microsoft.com/common", false},
        {"graph_url", "https://login.microsoftonline.com/v1.0", false},
        // Other hosts and look-alikes.
        {"authority", "https://login.example.org/common", false},
        {"authority", "https://login.microsoftonline.com.evil.example/common", false},
        {"authority", "https://evil-login.microsoftonline.com/common", false},
        {"authority", "https://xlogin.microsoftonline.com/common", false},
        {"authority", "https://login.microsoftonline.com./common", false},
        {"graph_url", "https://graph.microsoft.com.evil.example/v1.0", false},
        {"graph_url", "https://evil-graph.microsoft.com/v1.0", false},
        {"graph_url", "https://eu.graph.microsoft.com/v1.0", false},
        {"graph_url", "https://graph.microsoft.co/v1.0", false},
        {"graph_url", "https://graph.microsoft.com%2eevil.example/v1.0", false},
        {"graph_url", "https://graph.microsoft.com\\evil.example/v1.0", false},
        {"graph_url", "https://127.0.0.1.evil.example/v1.0", false},
        // Plain http to the right host crosses the network in the clear.
        {"authority", "http://login.microsoftonline.com/common", false},
        {"graph_url", "http://graph.microsoft.com/v1.0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " " + c.url);
        // dump() escapes the backslash of the look-alike host. Pasted in raw, "\e" would be
        // invalid JSON, and the file would be refused before its host was ever looked at.
        const std::string text = nlohmann::json{{"client_id", "a"}, {c.member, c.url}}.dump();
        if (c.accepted) {
            EXPECT_NO_THROW(load(text));
            continue;
        }
        try {
            load(text);
            ADD_FAILURE() << "accepted";
        } catch (const parvelo::oauth::Error& e) {
            const std::string message = e.what();
            // rfind with position 0 tests for a prefix: the message must begin with the file name
            // and the member, for example "config.json: graph_url ".
            EXPECT_EQ(message.rfind(std::string("config.json: ") + c.member + " ", 0), 0u)
                << message;
        }
    }
    // An accepted national host must really be used, not replaced by the default, and graph_url
    // loses its final slash as the authority does.
    const auto s =
        load(R"({"client_id": "a", "authority": "https://login.microsoftonline.us/common",
                            "graph_url": "https://graph.microsoft.us/v1.0/"})");
    EXPECT_EQ(s.token_url(), "https://login.microsoftonline.us/common/oauth2/v2.0/token");
    EXPECT_EQ(s.graph_url, "https://graph.microsoft.us/v1.0");
    try {
        load(R"({"client_id": "a", "graph_url": "https://drive.evil.example/v1.0"})");
        ADD_FAILURE() << "accepted";
    } catch (const parvelo::oauth::Error& e) {
        // The full text is pinned, including the refused host and the list of permitted ones, so
        // extending the list for graph_url means changing this expectation too.
        EXPECT_STREQ(e.what(),
                     "config.json: graph_url nennt keinen OneDrive-Dienst von Microsoft (Host "
                     "„drive.evil.example“; zulässig sind graph.microsoft.com, "
                     "graph.microsoft.us, dod-graph.microsoft.us, "
                     "microsoftgraph.chinacloudapi.cn, 127.0.0.1, localhost und [::1]).");
    }
}

}  // namespace
