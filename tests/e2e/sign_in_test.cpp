// SPDX-License-Identifier: MIT
// What the cached tokens are sent to: only the services they were issued for, and a token that
// the drive refuses before its time is renewed once instead of failing every action.
#include "e2e_fixture.h"

#include <algorithm>
#include <thread>

#include "oauth/sign_in.h"

namespace parvelo::testing {
namespace {

// Every place of a logged request where a token could travel.
bool carries(const nlohmann::json& request, const std::string& token) {
    const auto has = [&](const nlohmann::json& value) {
        return value.is_string() && value.get<std::string>().find(token) != std::string::npos;
    };
    if (has(request["target"]) || has(request["body"])) {
        return true;
    }
    for (const auto& [name, value] : request["headers"].items()) {
        if (has(value)) {
            return true;
        }
    }
    return false;
}

// The working folder's config.json comes to name another drive and sign-in (as a planted file
// in a download folder would): the first simulator's tokens never reach the second, and the user
// signs in there afresh.
TEST_F(EndToEnd, TokensOfOneServiceNeverGoToTheServicesAnotherConfigNames) {
    start_drive();
    make_photo(root / "A" / "IMG_1.jpg", 40, 30);
    open();
    ASSERT_EQ(stage.browser_urls.size(), 1u);
    const std::string issued = stage.store->record.value_or("{}");
    const nlohmann::json first_record = nlohmann::json::parse(issued);
    const std::string access = first_record.value("access_token", "");
    const std::string refresh = first_record.value("refresh_token", "");
    ASSERT_FALSE(access.empty());
    ASSERT_FALSE(refresh.empty()) << issued;

    const std::unique_ptr<drive_sim::Simulator> first = std::move(sim);
    start_drive();  // the second simulator, on the same root; config.json now names it
    ASSERT_NE(sim->base_url(), first->base_url());

    // With the access token still valid, and again with only its refresh token usable.
    nlohmann::json expired = first_record;
    expired["expires_at"] = 0;
    for (const nlohmann::json& record : {first_record, expired}) {
        SCOPED_TRACE(record.value("expires_at", 0.0));
        stage.store->record = record.dump();
        const std::size_t browsers_before = stage.browser_urls.size();
        choose({root / "A" / "IMG_1.jpg"});
        share();
        EXPECT_EQ(link_line().rfind("Link: " + sim->base_url() + "/s/", 0), 0u) << last_line();
        EXPECT_EQ(stage.browser_urls.size(), browsers_before + 1);
        EXPECT_EQ(stage.browser_urls.back().rfind(sim->base_url() + "/common/", 0), 0u);

        const nlohmann::json log = control("GET", "/log");
        ASSERT_FALSE(log["requests"].empty());
        for (const auto& request : log["requests"]) {
            EXPECT_FALSE(carries(request, access)) << request.dump();
            EXPECT_FALSE(carries(request, refresh)) << request.dump();
        }
        EXPECT_TRUE(requests("POST", "grant_type=refresh_token").empty());
        const nlohmann::json now_cached = nlohmann::json::parse(stage.store->record.value_or("{}"));
        EXPECT_NE(now_cached.value("access_token", ""), access);
        EXPECT_EQ(now_cached["issued_for"]["authority"], sim->base_url() + "/common");
        EXPECT_EQ(now_cached["issued_for"]["graph_url"], sim->base_url() + "/v1.0");
        control("POST", "/reset");
    }
    const auto lines = log_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Bitte Anmeldung im Browser durchführen..."),
              3);
}

// A token revoked before its expiry (here: all of them expire at once): the next action's
// first refused request is followed by one refresh and the same request again.
TEST_F(EndToEnd, ARefusedTokenIsRefreshedOnceAndTheActionSucceeds) {
    start_drive();
    make_photo(root / "A" / "IMG_1.jpg", 40, 30);
    open();
    const std::string before = access_token();
    ASSERT_FALSE(before.empty());
    control("POST", "/reset");
    control("POST", "/expire-tokens");

    choose({root / "A" / "IMG_1.jpg"});
    share();
    EXPECT_EQ(link_line().rfind("Link: ", 0), 0u) << last_line();
    EXPECT_EQ(stage.browser_urls.size(), 1u);
    EXPECT_NE(access_token(), before);
    EXPECT_FALSE(access_token().empty());

    const auto log = control("GET", "/log")["requests"];
    std::vector<int> statuses;
    std::size_t refreshes = 0;
    for (const auto& r : log) {
        if (r.value("path", "").find("/oauth2/v2.0/token") != std::string::npos) {
            ++refreshes;
            EXPECT_NE(r.value("body", "").find("grant_type=refresh_token"), std::string::npos);
        } else if (statuses.size() < 2) {
            statuses.push_back(r.value("status", 0));
        }
    }
    EXPECT_EQ(refreshes, 1u);
    EXPECT_EQ(statuses, (std::vector<int>{401, 200}));
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0]["target"], log[2]["target"]);  // the refused request, made again
    EXPECT_EQ(log[2]["headers"]["Authorization"], "Bearer " + access_token());

    // The next action goes on with the new token, without another refresh.
    control("POST", "/reset");
    window->load_shares();
    EXPECT_EQ(parts(*window).table->rowCount(), 1);
    EXPECT_TRUE(requests("POST", "/oauth2/v2.0/token").empty());
}

// A second start signs in from the cache, without the browser, and still names the account.
TEST_F(EndToEnd, ASecondStartNamesTheAccountWithoutTheBrowser) {
    start_drive();
    open();
    const auto record = stage.store->record;
    ASSERT_TRUE(record);
    window.reset();
    window = std::make_unique<Main>(stage.services());
    stage.store->record = record;
    window->start();
    EXPECT_EQ(stage.browser_urls.size(), 1u);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{local_service_line(), SIM_ACCOUNT_LINE}));
}

// The folder is a work account's (the sync client names it OneDriveCommercial) and the signed-in
// drive a personal one, or the other way round: no upload would ever reach the drive, and every
// share would end in the sync wait's time-out, so the sign-in says so at once.
TEST_F(EndToEnd, AFolderOfTheOtherAccountKindIsSaidAtTheSignIn) {
    start_drive();
    struct Case {
        const char* variable;
        const char* drive_type;
        bool mismatch;
    };
    const Case cases[] = {
        {"OneDriveCommercial", "personal", true},
        {"OneDriveConsumer", "business", true},
        {"OneDriveConsumer", "personal", false},
        {"OneDriveCommercial", "business", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + " " + c.drive_type);
        control("POST", "/settings", {{"drive_type", c.drive_type}});
        qputenv(c.variable, QByteArray::fromStdString(root.string()));
        window.reset();
        open();
        qunsetenv(c.variable);
        const auto lines = log_lines();
        const auto said = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind("OneDrive-Ordner und Anmeldung passen nicht zusammen: ", 0) == 0;
        });
        ASSERT_EQ(said != lines.end(), c.mismatch) << (lines.empty() ? "" : lines.back());
        if (c.mismatch) {
            EXPECT_EQ(std::prev(said)->rfind("Angemeldet bei OneDrive als ", 0), 0u)
                << *std::prev(said);
            EXPECT_NE(said->find(root.string()), std::string::npos) << *said;
        }
    }
}

// The user takes the app's access away (or changes the password) while the stored sign-in still
// looks valid: the drive refuses its access token and the sign-in service its refresh token. The
// log says so, the stored record is forgotten, and the browser sign-in follows as at the first
// start; the action then goes on with the new token.
TEST_F(EndToEnd, ARevokedSignInIsForgottenAndTheBrowserSignInFollows) {
    start_drive();
    make_photo(root / "A" / "IMG_1.jpg", 40, 30);
    open();
    choose({root / "A" / "IMG_1.jpg"});
    share();
    ASSERT_EQ(stage.browser_urls.size(), 1u);
    const std::string revoked = access_token();
    control("POST", "/revoke-tokens");
    const std::size_t lines_before = log_lines().size();

    window->load_shares();

    EXPECT_EQ(stage.browser_urls.size(), 2u);
    EXPECT_NE(access_token(), revoked);
    EXPECT_FALSE(access_token().empty());
    EXPECT_EQ(parts(*window).table->rowCount(), 1);
    const auto all = log_lines();
    const std::vector<std::string> lines(all.begin() + static_cast<long>(lines_before), all.end());
    ASSERT_GE(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0].rfind("Refresh fehlgeschlagen: Der Anmeldedienst lehnt die Anmeldung ab "
                             "(Token-Endpunkt, HTTP 400, invalid_grant: AADSTS70000",
                             0),
              0u)
        << lines[0];
    EXPECT_EQ(
        lines[1],
        "Die gespeicherte Anmeldung nimmt der Anmeldedienst nicht mehr an (Zugriff widerrufen "
        "oder Kennwort geändert?): sie ist vergessen, die Anmeldung im Browser folgt.");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Bitte Anmeldung im Browser durchführen..."),
              1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("Warnung", 0) == 0; }),
              0)
        << ::testing::PrintToString(lines);
}

// Another program serves port 5000 (another user's Parvelo on the same terminal server, say):
// the start-up's sign-in goes through a free port, says so in the log, and the simulator, which
// ignores the port of a localhost redirect URI as the identity platform does, takes it.
TEST_F(EndToEnd, WithPort5000TakenTheSignInGoesThroughAnotherPort) {
    httplib::Server other;
    other.Get(".*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("ein anderes Programm", "text/plain");
    });
#ifndef _WIN32
    // Past the closed connections of earlier sign-ins that linger on the port (Windows lets
    // a socket bind there anyway).
    other.set_socket_options([](socket_t sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
#endif
    ASSERT_TRUE(other.bind_to_port("127.0.0.1", 5000));
    std::thread serving([&other] { other.listen_after_bind(); });
    start_drive();
    open();
    other.stop();
    serving.join();

    const auto field = [](std::string_view form, const std::string& name) {
        for (const auto& [key, value] : oauth::form_decode(form)) {
            if (key == name) {
                return value;
            }
        }
        return std::string("<absent>");
    };
    ASSERT_EQ(stage.browser_urls.size(), 1u);
    const std::string& url = stage.browser_urls[0];
    const std::string redirect =
        field(std::string_view(url).substr(url.find('?') + 1), "redirect_uri");
    EXPECT_EQ(redirect.rfind("http://localhost:", 0), 0u) << redirect;
    EXPECT_NE(redirect, oauth::REDIRECT_URI);
    const auto exchanges = requests("POST", "/oauth2/v2.0/token");
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(field(exchanges[0].value("body", ""), "redirect_uri"), redirect);
    EXPECT_FALSE(access_token().empty());
    const auto lines = log_lines();
    const std::string port = redirect.substr(17, redirect.find('/', 17) - 17);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Port 5000 für die Anmeldung ist belegt (ein anderes Programm oder ein "
                        "anderer Benutzer dieses Rechners); die Anmeldung nimmt Port " +
                            port + "."),
              lines.end());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("Warnung", 0) == 0; }),
              0);
}

}  // namespace
}  // namespace parvelo::testing
