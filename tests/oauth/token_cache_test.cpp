// SPDX-License-Identifier: MIT
// The token cache and the paths of acquire_token that need no browser.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "fakes.h"
#include "oauth/sign_in.h"

using json = nlohmann::json;

namespace {

using nlohmann::json;
using oauth_test::FakeIdentity;
using oauth_test::FakeStore;
using oauth_test::TempDir;

// Checks how a token record is stamped with its expiry, when it counts as usable, and how
// acquire_token, renew_access_token and refresh_token turn a cached record into a token or an
// Error. The Cache tests seed a fake store or the plain file, make a call, then compare the
// returned token, the stored record and the requests that reached FakeIdentity. Those requests add
// up over a test, so a later count includes earlier calls, while the store's counters are set back
// by hand where one step is counted.
constexpr double NOW = 1'700'000'000.25;

TEST(Stamp, ExpiresInCountsInWholeSeconds) {
    const std::pair<json, double> cases[] = {
        {json{{"access_token", "a"}}, 3600},  {json{{"expires_in", 3599.9}}, 3599},
        {json{{"expires_in", "3600"}}, 3600}, {json{{"expires_in", 120}}, 120},
        {json{{"expires_in", 0}}, 0},
    };
    for (const auto& [answer, lifetime] : cases) {
        SCOPED_TRACE(answer.dump());
        json token = answer;
        parvelo::oauth::stamp(token, NOW);
        EXPECT_DOUBLE_EQ(token.at("expires_at").get<double>(), NOW + lifetime);
        // With the added member gone the token has to equal the answer again, so a stamp that
        // rewrote "3600" to a number or 3599.9 to 3599 would fail here.
        token.erase("expires_at");
        EXPECT_EQ(token, answer);  // every member as received
    }
}

TEST(Stamp, UnusableExpiresInIsAnError) {
    for (const json& bad : {json("soon"), json(""), json("36 00"), json("3600.5"), json("-5"),
                            json(true), json(nullptr), json::array(), json(1e300)}) {
        SCOPED_TRACE(bad.dump());
        json token{{"expires_in", bad}};
        EXPECT_THROW(parvelo::oauth::stamp(token, NOW), parvelo::oauth::Error);
    }
}

// The expiry must lie more than 60 seconds ahead: NOW + 61 is valid, exactly NOW + 60 is not. A
// missing record or a missing expires_at means not valid, whereas an expires_at that is text is an
// Error and not a quiet refresh.
TEST(TokenValid, OneMinuteMarginAndMissingRecords) {
    EXPECT_FALSE(parvelo::oauth::token_valid(std::nullopt, NOW));
    EXPECT_FALSE(parvelo::oauth::token_valid(json::object(), NOW));
    EXPECT_FALSE(parvelo::oauth::token_valid(json{{"access_token", "a"}}, NOW));
    EXPECT_TRUE(parvelo::oauth::token_valid(json{{"expires_at", NOW + 61}}, NOW));
    EXPECT_FALSE(parvelo::oauth::token_valid(json{{"expires_at", NOW + 60}}, NOW));
    EXPECT_FALSE(parvelo::oauth::token_valid(json{{"expires_at", NOW - 5}}, NOW));
    EXPECT_THROW(parvelo::oauth::token_valid(json{{"expires_at", "tomorrow"}}, NOW),
                 parvelo::oauth::Error);
    EXPECT_TRUE(
        parvelo::oauth::token_valid(json{{"expires_at", parvelo::oauth::system_now() + 120}}));
}

// EXPECT_THROW wants an oauth Error here, so a type error thrown by nlohmann for the number 5 or
// for the array would fail the test.
TEST(AccessToken, OnlyANonEmptyTextCanBeSent) {
    EXPECT_EQ(parvelo::oauth::access_token_of(json{{"access_token", "a"}, {"x", 1}}), "a");
    for (const json& record :
         {json::object(), json{{"access_token", ""}}, json{{"access_token", 5}}, json::array()}) {
        SCOPED_TRACE(record.dump());
        EXPECT_THROW(parvelo::oauth::access_token_of(record), parvelo::oauth::Error);
    }
}

// A working folder with config.json and a fake store; the browser must never be needed.
class Cache : public ::testing::Test {
  protected:
    TempDir dir;
    FakeStore store;
    FakeIdentity identity;
    parvelo::oauth::SignIn sign_in;
    double now = NOW;

    void SetUp() override {
        dir.write("config.json", identity.config());
        sign_in.store = &store;
        sign_in.config_file = dir.path() / "config.json";
        sign_in.plain_cache_file = dir.path() / "token_cache.json";
        // Reads the member at each call, so a test that moves now on is seen at once; a copied
        // value would freeze the clock.
        sign_in.now = [this] { return now; };
        sign_in.open_browser = [](const std::string&) { ADD_FAILURE() << "browser opened"; };
        sign_in.redirect_timeout = std::chrono::milliseconds(1);
    }
    void cache(const json& record) { store.record = record.dump(); }
};

TEST_F(Cache, ValidRecordIsReturnedAsLoadedWithoutAnyRequest) {
    const json record{{"access_token", "cached"}, {"expires_at", NOW + 61}, {"x", {1, 2}}};
    cache(record);
    // The cached record has no issued_for and config.json now names another client, yet an
    // unexpired record without that member is handed out as it stands. The settings are still read
    // first, so the file must name a usable client_id.
    dir.write("config.json", R"({"client_id": "another-client", "scopes": ["Other"]})");
    EXPECT_EQ(parvelo::oauth::acquire_token(sign_in), record);
    EXPECT_EQ(store.saves, 0);
    EXPECT_TRUE(identity.token_bodies().empty());
}

TEST_F(Cache, ExpiredOrUnstampedRecordIsRefreshed) {
    // The first record sits exactly on the 60 second margin, the second has no expires_at; both
    // are refreshed. The space in the refresh token shows the form encoding, where it becomes a
    // plus.
    for (const json& record :
         {identity.issued({{"refresh_token", "R 1"}, {"expires_at", NOW + 60}}),
          identity.issued({{"refresh_token", "R 1"}, {"access_token", "old"}})}) {
        SCOPED_TRACE(record.dump());
        cache(record);
        store.saves = 0;
        const json token = parvelo::oauth::acquire_token(sign_in);
        EXPECT_EQ(token.at("access_token"), "fresh");
        EXPECT_EQ(store.stored(), token);
        EXPECT_EQ(store.saves, 1);
    }
    ASSERT_EQ(identity.token_bodies().size(), 2u);
    // The four fields in order; without scopes in config.json the default scope is sent.
    EXPECT_EQ(identity.token_bodies()[0],
              "client_id=client-123&grant_type=refresh_token&refresh_token=R+1"
              "&scope=Files.ReadWrite");
    EXPECT_EQ(identity.content_types()[0], "application/x-www-form-urlencoded");
    EXPECT_EQ(identity.authorization_headers(), 0);
}

// The answers hold neither a refresh_token nor an id_token, so finding one in the result would
// mean that the old record had been merged in.
TEST_F(Cache, RefreshAnswerReplacesTheRecordWholeAndIsStamped) {
    const std::pair<std::string, double> answers[] = {
        {R"({"access_token":"n","expires_in":3599.9})", 3599},
        {R"({"access_token":"n","expires_in":"3600"})", 3600},
        {R"({"access_token":"n"})", 3600},
    };
    for (const auto& [body, lifetime] : answers) {
        SCOPED_TRACE(body);
        identity.token_answer = [&](const parvelo::oauth::Fields&) {
            now += 2;  // the stamp takes the time of the answer, not of the call
            return FakeIdentity::Answer{200, body};
        };
        cache(identity.issued({{"refresh_token", "R"}, {"expires_at", NOW}, {"id_token", "gone"}}));
        const json token = parvelo::oauth::acquire_token(sign_in);
        // In the first round now is NOW + 2 after the answer, so 3601 seconds after NOW are
        // expected; a stamp with the time of the call would give 3599.
        EXPECT_DOUBLE_EQ(token.at("expires_at").get<double>(), now + lifetime);
        EXPECT_FALSE(token.contains("refresh_token"));
        EXPECT_FALSE(token.contains("id_token"));
        EXPECT_EQ(token.at("issued_for"), identity.issued_for());
        EXPECT_EQ(store.stored(), token);
    }
}

TEST_F(Cache, SettingsAreCheckedBeforeTheCache) {
    cache({{"access_token", "cached"}, {"expires_at", NOW + 3600}});
    for (const char* config :
         {R"({"client_id": "SETZE_HIER"})", R"({"client_id": ""})", R"({"scopes": ["A"]})"}) {
        dir.write("config.json", config);
        try {
            parvelo::oauth::acquire_token(sign_in);
            ADD_FAILURE() << config;
        } catch (const parvelo::oauth::Error& e) {
            EXPECT_STREQ(e.what(), "config.json: client_id fehlt/Platzhalter.");
        }
    }
    std::filesystem::remove(dir.path() / "config.json");
    EXPECT_THROW(parvelo::oauth::acquire_token(sign_in), parvelo::oauth::Error);
    // Zero over all four calls: the settings stop each one before the store is asked.
    EXPECT_EQ(store.loads, 0);
}

TEST_F(Cache, PlainFileIsReadWhenTheStoreIsEmpty) {
    const json record = identity.issued({{"access_token", "plain"}, {"expires_at", NOW + 600}});
    dir.write("token_cache.json", record.dump());
    EXPECT_EQ(parvelo::oauth::acquire_token(sign_in), record);
    EXPECT_TRUE(std::filesystem::exists(sign_in.plain_cache_file));  // nothing was saved

    // A record in the protected store wins over the plain file.
    cache(identity.issued({{"access_token", "protected"}, {"expires_at", NOW + 600}}));
    EXPECT_EQ(parvelo::oauth::acquire_token(sign_in).at("access_token"), "protected");
}

TEST_F(Cache, PlainFileIsRemovedOnlyOnceTheStoreHoldsTheRecord) {
    // Expired at NOW, so the later acquire_token has to refresh and save; a valid record would
    // leave the file in place.
    dir.write("token_cache.json",
              identity.issued({{"refresh_token", "R"}, {"expires_at", NOW}}).dump());
    struct SaveFails final : parvelo::oauth::TokenStore {
        std::optional<std::string> load() override { return std::nullopt; }
        void save(const std::string&) override {
            throw parvelo::oauth::Error("Fake-Speicher voll");
        }
        std::string name() const override { return "Fake-Speicher"; }
    } save_fails;
    parvelo::oauth::SignIn broken = sign_in;
    broken.store = &save_fails;
    EXPECT_THROW(parvelo::oauth::save_token(broken, json{{"access_token", "x"}}),
                 parvelo::oauth::Error);
    // Deleting the file before the save had succeeded would lose the sole copy of the refresh
    // token.
    EXPECT_TRUE(std::filesystem::exists(sign_in.plain_cache_file));

    // The plain file's refresh token is used, and the clear-text copy goes once it is stored.
    const json token = parvelo::oauth::acquire_token(sign_in);
    EXPECT_EQ(store.stored(), token);
    EXPECT_FALSE(std::filesystem::exists(sign_in.plain_cache_file));
}

TEST_F(Cache, UnreadableCacheEndsTheCall) {
    store.unreachable = true;
    // EXPECT_THROW looks at the type alone, so the inner catch compares the text and throws on.
    EXPECT_THROW(
        {
            try {
                parvelo::oauth::acquire_token(sign_in);
            } catch (const parvelo::oauth::Error& e) {
                EXPECT_STREQ(e.what(), "Fake-Speicher nicht erreichbar");
                throw;
            }
        },
        parvelo::oauth::Error);

    store.unreachable = false;
    // The closing brace is left out, which makes the record unparsable while it still contains a
    // token text to look for in the message.
    store.record = R"({"access_token": "secret-value")";
    try {
        parvelo::oauth::acquire_token(sign_in);
        ADD_FAILURE() << "accepted";
    } catch (const parvelo::oauth::Error& e) {
        EXPECT_NE(std::string(e.what()).find("Fake-Speicher"), std::string::npos);
        // The message names the store but must not quote the record, as a parser's own message
        // might.
        EXPECT_EQ(std::string(e.what()).find("secret-value"), std::string::npos) << e.what();
    }

    // With the store empty the call gets as far as the plain file, which holds valid JSON but no
    // object.
    store.record.reset();
    dir.write("token_cache.json", "[1, 2]");
    EXPECT_THROW(parvelo::oauth::acquire_token(sign_in), parvelo::oauth::Error);

    std::filesystem::remove(sign_in.plain_cache_file);
    // A refresh token is present, yet a broken expires_at is an Error and does not count as
    // expired.
    cache(identity.issued({{"expires_at", "soon"}, {"refresh_token", "R"}}));
    EXPECT_THROW(parvelo::oauth::acquire_token(sign_in), parvelo::oauth::Error);
    // Covers all four calls above: a cache that cannot be read must not lead to a refresh.
    EXPECT_TRUE(identity.token_bodies().empty());
}

// After the drive refused the access token: the cached record loses it for good, and its refresh
// token brings a new one. A refresh that fails for a passing reason does not open the browser
// (what a refresh that the service refuses does is in authorize_test).
TEST_F(Cache, RenewDropsTheRefusedTokenAndRefreshes) {
    const parvelo::oauth::Settings settings = parvelo::oauth::load_config(sign_in.config_file);
    // By its expiry this token is good for another 3000 seconds, so the renewal cannot rest on
    // token_valid.
    cache(identity.issued(
        {{"access_token", "revoked"}, {"refresh_token", "R"}, {"expires_at", NOW + 3000}}));
    EXPECT_EQ(parvelo::oauth::renew_access_token(sign_in, settings), "fresh");
    // The stored record has no refresh token, since the answer replaces the old record whole: R is
    // gone after this refresh.
    EXPECT_EQ(store.stored(),
              identity.issued(
                  {{"access_token", "fresh"}, {"expires_in", 3600}, {"expires_at", NOW + 3600}}));
    ASSERT_EQ(identity.token_forms().size(), 1u);
    EXPECT_EQ(oauth_test::value(identity.token_forms()[0], "refresh_token"), "R");

    // Without a refresh token, or when the service is disturbed, there is no new token; the
    // refused one is gone all the same, so the next action does not offer it again.
    identity.token_answer = [](const parvelo::oauth::Fields&) {
        return FakeIdentity::Answer{503, R"({"error":"temporarily_unavailable"})"};
    };
    std::vector<std::string> lines;
    sign_in.log = [&lines](const std::string& line) { lines.push_back(line); };
    const std::pair<json, std::string> cases[] = {
        {identity.issued({{"access_token", "revoked"}, {"expires_at", NOW + 3000}}), ""},
        {identity.issued(
             {{"access_token", "revoked"}, {"refresh_token", "R"}, {"expires_at", NOW + 3000}}),
         "Refresh fehlgeschlagen: Der Anmeldedienst ist gestört (Token-Endpunkt, HTTP 503, "
         "temporarily_unavailable)\n"},
    };
    for (const auto& [record, out] : cases) {
        SCOPED_TRACE(record.dump());
        cache(record);
        testing::internal::CaptureStdout();
        EXPECT_EQ(parvelo::oauth::renew_access_token(sign_in, settings), std::nullopt);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), out);
        // The line a desktop start shows, since it has no standard output.
        EXPECT_EQ(lines, out.empty() ? std::vector<std::string>{}
                                     : std::vector<std::string>{out.substr(0, out.size() - 1)});
        lines.clear();
        // The expected remainder: both members of the refused token go, while refresh_token, where
        // there was one, and issued_for stay for a later attempt.
        json kept = record;
        kept.erase("access_token");
        kept.erase("expires_at");
        EXPECT_EQ(store.stored(), kept);
        EXPECT_FALSE(parvelo::oauth::token_valid(store.stored(), NOW));
    }
    // The first refresh, then the disturbed one asked three times before it gives up.
    EXPECT_EQ(identity.token_forms().size(), 4u);

    // A record issued for other services is neither touched nor sent.
    json foreign = identity.issued(
        {{"access_token", "a"}, {"refresh_token", "R"}, {"expires_at", NOW + 3000}});
    foreign["issued_for"]["client_id"] = "another-client";
    cache(foreign);
    store.saves = 0;
    EXPECT_EQ(parvelo::oauth::renew_access_token(sign_in, settings), std::nullopt);
    // Without a save even the access token stays in the foreign record.
    EXPECT_EQ(store.saves, 0);
    EXPECT_EQ(identity.token_forms().size(), 4u);
}

TEST(Refresh, AThrottledRefreshIsAskedAgainAfterTheEndpointsPause) {
    FakeIdentity identity;
    // Atomic, as the answer function may run on another thread than the test.
    std::atomic<int> asked{0};
    identity.token_answer = [&](const parvelo::oauth::Fields&) {
        return asked++ == 0
                   ? FakeIdentity::Answer{429, "", "1"}
                   : FakeIdentity::Answer{200, R"({"access_token":"fresh","expires_in":60})"};
    };
    parvelo::oauth::Settings settings;
    settings.client_id = "c";
    settings.authority = identity.authority();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(parvelo::oauth::refresh_token(settings, "r").value("access_token", ""), "fresh");
    // A lower bound alone: the pause must have been kept, while a slow machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    ASSERT_EQ(identity.token_forms().size(), 2u);
    EXPECT_EQ(identity.token_forms()[1], identity.token_forms()[0]);
}

TEST(Refresh, ErrorStatusReportsTheEndpointsErrorButNoToken) {
    FakeIdentity identity;
    identity.token_answer = [](const parvelo::oauth::Fields&) {
        // The raw string leaves \r\n as JSON escapes; once parsed they are a carriage return and a
        // line feed, and each becomes a space, hence the two spaces before Trace in the expected
        // message.
        return FakeIdentity::Answer{
            400,
            R"({"error":"invalid_grant","error_description":"AADSTS70008: expired.\r\nTrace"})"};
    };
    parvelo::oauth::Settings settings;
    settings.client_id = "c";
    settings.scopes = {"A", "B"};
    settings.authority = identity.authority();
    try {
        parvelo::oauth::refresh_token(settings, "the-refresh-token");
        ADD_FAILURE() << "accepted";
    } catch (const parvelo::oauth::Error& e) {
        EXPECT_STREQ(e.what(),
                     "Der Anmeldedienst lehnt die Anmeldung ab (Token-Endpunkt, HTTP 400, "
                     "invalid_grant: AADSTS70008: expired.  Trace)");
    }
    EXPECT_EQ(oauth_test::value(identity.token_forms().at(0), "scope"), "A B");

    // "Not now" without Retry-After: asked again a few times, then the failure.
    identity.token_answer = [](const parvelo::oauth::Fields&) {
        return FakeIdentity::Answer{503, "<html>busy</html>"};
    };
    const std::size_t before = identity.token_forms().size();
    EXPECT_THROW(
        {
            try {
                parvelo::oauth::refresh_token(settings, "r");
            } catch (const parvelo::oauth::Error& e) {
                EXPECT_STREQ(e.what(), "Der Anmeldedienst ist gestört (Token-Endpunkt, HTTP 503)");
                throw;
            }
        },
        parvelo::oauth::Error);
    EXPECT_EQ(identity.token_forms().size() - before, 3u);

    identity.token_answer = [](const parvelo::oauth::Fields&) {
        return FakeIdentity::Answer{200, "not json"};
    };
    EXPECT_THROW(parvelo::oauth::refresh_token(settings, "r"), parvelo::oauth::Error);

    settings.authority = "http://127.0.0.1:1/common";  // nothing listens there
    try {
        parvelo::oauth::refresh_token(settings, "r");
        ADD_FAILURE() << "accepted";
    } catch (const parvelo::oauth::Error& e) {
        // rfind with position 0 tests for a prefix; the rest, which gives the cause, is left open.
        EXPECT_EQ(
            std::string(e.what()).rfind("Anmeldedienst nicht erreichbar (Token-Endpunkt: ", 0), 0u)
            << e.what();
    }
}

}  // namespace
