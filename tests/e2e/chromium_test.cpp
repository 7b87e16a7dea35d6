// SPDX-License-Identifier: MIT
// The start-up sign-in with a real browser: Debian's Chromium, headless, gets the window's
// authorization URL, follows the drive simulator's redirect (or answers its consent page) to the
// loopback listener with whatever else it does on the way, and shows the page it ends on.
#include <sys/wait.h>

#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>

#include "e2e_fixture.h"
#include "headless_chromium.h"

namespace fs = std::filesystem;

namespace parvelo::testing {

using json = nlohmann::json;
namespace {

using namespace std::chrono;

// For each browser run. One takes about a second; a loaded machine may take several.
constexpr milliseconds BROWSER_LIMIT = seconds(30);

class ChromiumSignIn : public EndToEnd {
  protected:
    void SetUp() override {
        EndToEnd::SetUp();
        program = HeadlessChromium::find();
        if (program) {
            return;
        }
        const char* setting = std::getenv("PARVELO_CHROMIUM");
        const std::string missing =
            setting && *setting
                ? std::string("PARVELO_CHROMIUM names no program: ") + setting
                : "chromium is not on PATH, and PARVELO_CHROMIUM names no other browser";
        const char* required = std::getenv("PARVELO_REQUIRE_CHROMIUM");
        if (required && std::string(required) == "1") {
            FAIL() << missing << "; PARVELO_REQUIRE_CHROMIUM=1 demands it "
                   << "(scripts/install-deps test installs Debian's chromium)";
        }
        GTEST_SKIP() << missing << " (scripts/install-deps test installs Debian's chromium)";
    }

    // Ends the browser run and says what it did, for the test's output.
    static std::optional<int> finish(HeadlessChromium& browser, const std::string& name) {
        const auto status = browser.finish(BROWSER_LIMIT);
        std::cout << "Chromium, " << name << ":\n";
        for (const auto& line : browser.network()) {
            std::cout << "  " << line << "\n";
        }
        return status;
    }

    static bool exited_cleanly(const std::optional<int>& status) {
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }

    // Seconds between two entries of the simulator's request log ("…T21:26:24.650Z").
    static double seconds_between(const json& earlier, const json& later) {
        const auto clock = [](const json& r) {
            const std::string t = r.value("time", "");
            return std::stod(t.substr(11, 2)) * 3600 + std::stod(t.substr(14, 2)) * 60 +
                   std::stod(t.substr(17, 6));
        };
        return clock(later) - clock(earlier);
    }

    // The window's browser is Chromium on the authorization URL, pressing `press` if given,
    // after `before` (if set) has run. A browser that never comes back would hold the window for
    // the sign-in's five minutes: past the limit it is killed and the wait released by a
    // redirect without a code.
    void use_chromium(const std::string& press = {}, std::function<void()> before = {}) {
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [this] {
            released = true;
            browser->kill();
            httplib::Client("127.0.0.1", 5000).Get("/callback?state=" + state);
        });
        stage.browser = [this, press, before](const std::string& url) {
            const auto at = url.find("&state=");
            state = url.substr(at + 7, url.find('&', at + 1) - at - 7);
            if (before) {
                before();
            }
            browser = std::make_unique<HeadlessChromium>(*program, url, press);
            deadline.start(BROWSER_LIMIT);
        };
    }

    // Builds the window, which signs in at start-up, and lets the browser finish.
    std::optional<int> open_and_finish() {
        const auto started = steady_clock::now();
        open();
        const auto opened = steady_clock::now();
        deadline.stop();
        std::cout << "window constructed in "
                  << duration_cast<milliseconds>(opened - started).count() << " ms\n";
        EXPECT_EQ(stage.browser_urls.size(), 1u);
        if (!browser) {
            ADD_FAILURE() << "the window never opened the browser";
            return std::nullopt;
        }
        const auto status = finish(*browser, "sign-in");
        EXPECT_FALSE(released) << "Chromium brought no redirect back within "
                               << BROWSER_LIMIT.count() << " ms:\n"
                               << browser->errors();
        return status;
    }

    // Nothing of the browser run is left: no process, no profile.
    static void expect_gone(std::unique_ptr<HeadlessChromium>& run) {
        EXPECT_TRUE(run->gone(seconds(10)));
        const fs::path folder = run->folder();
        run.reset();
        EXPECT_FALSE(fs::exists(folder)) << folder;
    }

    std::optional<fs::path> program;
    std::unique_ptr<HeadlessChromium> browser;
    QTimer deadline;
    bool released = false;
    std::string state;
};

TEST_F(ChromiumSignIn, StartUpSignsInThroughChromiumWhichShowsTheListenersPages) {
    start_drive();
    // One recorded share still in the drive and one gone: the start-up's cleanup needs the token.
    fs::create_directories(root / "Bilder" / "Share" / "Kept");
    parvelo::db::init_db();
    parvelo::db::add_share("id-gone", "/Bilder/Share/Gone", "http://link/gone", "", "view",
                           "anonymous", "2026-01-01 10:00:00", drive_id());
    parvelo::db::add_share("id-kept", "/Bilder/Share/Kept", "http://link/kept", "", "view",
                           "anonymous", "2026-01-02 10:00:00", drive_id());

    std::unique_ptr<HeadlessChromium> stray;
    std::optional<int> stray_status;
    use_chromium({}, [&] {
        // Something else on the machine reaches the listener first, as a browser would: its
        // request does not belong to this sign-in and must not end it.
        stray = std::make_unique<HeadlessChromium>(
            *program, "http://localhost:5000/callback?code=fremd&state=fremd");
        stray_status = finish(*stray, "foreign callback");
    });
    const auto status = open_and_finish();
    ASSERT_TRUE(browser && stray);

    // The page each run ended on, as it was printed: the right text, umlauts intact.
    EXPECT_TRUE(exited_cleanly(stray_status)) << stray->errors();
    EXPECT_EQ(stray->shown_text(), "Diese Anfrage gehört zu keiner laufenden Anmeldung.")
        << stray->dom();
    EXPECT_TRUE(exited_cleanly(status)) << browser->errors();
    EXPECT_EQ(browser->shown_text(), "Login erfolgreich. Dieses Fenster kann geschlossen werden.")
        << browser->dom();

    // The sign-in went through: Chromium asked for the authorize page, the window redeemed the
    // code it brought back (not the stray one) and stored the token.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{local_service_line(),
                                                     "Bitte Anmeldung im Browser durchführen...",
                                                     SIM_ACCOUNT_LINE}));
    const auto authorize = requests("GET", "/oauth2/v2.0/authorize");
    ASSERT_EQ(authorize.size(), 1u);
    EXPECT_EQ(authorize[0]["status"], 302);
    EXPECT_NE(authorize[0]["headers"].value("User-Agent", "").find("HeadlessChrome/"),
              std::string::npos)
        << authorize[0]["headers"].dump();
    const auto token = requests("POST", "/oauth2/v2.0/token");
    ASSERT_EQ(token.size(), 1u);
    EXPECT_EQ(token[0]["status"], 200);
    const std::string form = token[0].value("body", "");
    EXPECT_NE(form.find("grant_type=authorization_code&code="), std::string::npos) << form;
    EXPECT_EQ(form.find("code=fremd"), std::string::npos) << form;
    std::cout << "authorize to token request: " << seconds_between(authorize[0], token[0])
              << " s\n";
    const json record = json::parse(stage.store->record.value_or("{}"));
    ASSERT_FALSE(access_token().empty());
    EXPECT_TRUE(record["expires_at"].is_number());

    // The share list was loaded with that token: the share area listed once, and the gone
    // share, which the listing lacks, dropped after its look-up by id.
    const auto listings = requests("GET", "root:/Bilder/Share:/children");
    ASSERT_EQ(listings.size(), 1u);
    EXPECT_EQ(listings[0]["headers"].value("Authorization", ""), "Bearer " + access_token());
    ASSERT_EQ(parts(*window).table->rowCount(), 1);
    EXPECT_EQ(cell(0, 2), "/Bilder/Share/Kept");

    expect_gone(stray);
    expect_gone(browser);
}

TEST_F(ChromiumSignIn, RefusedOnTheConsentPageChromiumShowsTheRefusal) {
    start_drive(0, true);
    use_chromium("Ablehnen");
    const auto status = open_and_finish();
    ASSERT_TRUE(browser);

    EXPECT_TRUE(exited_cleanly(status)) << browser->errors();
    EXPECT_EQ(browser->shown_text(),
              "Anmeldung abgelehnt. Parvelo erhält ohne Ihre Zustimmung keinen Zugriff auf "
              "OneDrive. Dieses Fenster kann geschlossen werden.")
        << browser->dom();

    // Chromium was asked and said no; the window names the refusal and redeems nothing.
    const auto authorize = requests("GET", "/oauth2/v2.0/authorize");
    ASSERT_EQ(authorize.size(), 1u);
    EXPECT_EQ(authorize[0]["status"], 200);
    const auto consent = requests("POST", "/oauth2/v2.0/consent");
    ASSERT_EQ(consent.size(), 1u);
    EXPECT_EQ(consent[0]["status"], 302);
    EXPECT_NE(consent[0].value("body", "").find("decision=deny"), std::string::npos);
    EXPECT_TRUE(requests("POST", "/oauth2/v2.0/token").empty());
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{
                  local_service_line(), "Bitte Anmeldung im Browser durchführen...",
                  "Warnung: Konnte Cleanup nicht durchführen (Anmeldung im Browser abgelehnt "
                  "(access_denied: AADSTS65004: User declined to consent to access the app.))"}));
    EXPECT_FALSE(stage.store->record.has_value());

    expect_gone(browser);
}

}  // namespace
}  // namespace parvelo::testing
