// SPDX-License-Identifier: MIT
// The loopback listener and the interactive sign-in. Every test here binds port 5000.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#include <gtest/gtest.h>

#include <future>

#include "fakes.h"
#include "oauth/listener.h"
#include "oauth/sign_in.h"

using json = nlohmann::json;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using oauth_test::FakeBrowser;
using oauth_test::FakeIdentity;
using oauth_test::FakeStore;
using oauth_test::http_get;
using oauth_test::names;
using oauth_test::Page;
using oauth_test::TempDir;
using oauth_test::value;

// Tests the sign-in's local HTTP side over real sockets and the rest against fakes. The Listener
// tests send requests straight to a Listener and read the outcome from its Handler. The
// Interactive tests run the whole flow: the fake browser opens the authorization URL at the fake
// identity service, is redirected to the listener, and the code that arrives there is exchanged
// for a token. The tests share one fixed port, so a listener or socket that outlives its test
// would disturb the next one.
const std::string LOOPBACK = "http://127.0.0.1:5000";

// Raw sockets for what no HTTP client does: connections that send nothing or half a request,
// and a program that holds the port. (Winsock is started by the HTTP library.)
#ifdef _WIN32
using Socket = SOCKET;
void close_socket(Socket s) {
    closesocket(s);
}
#else
using Socket = int;
void close_socket(Socket s) {
    close(s);
}
#endif

// Switches a yes/no option on. Winsock wants the value as const char*, which also converts to the
// const void* of POSIX, so one cast serves both.
void set_option(Socket s, int level, int name) {
    const int yes = 1;
    setsockopt(s, level, name, reinterpret_cast<const char*>(&yes), sizeof yes);
}

TEST(Listener, TakesTheFirstCodeOfARequestWithTheRightState) {
    // code is optional so that "none" can be told from an empty text; the rows expect an empty
    // "code=" to count as none.
    struct Case {
        std::string target;
        std::optional<std::string> code;
        std::optional<std::string> error;
        std::string description;
    };
    // Neither the path nor the order of the parameters matters, and the first of two codes wins.
    // Values are form-decoded: in "a+b%2Bc%C3%BC" the + becomes a blank and %2B a +, giving "a
    // b+cü".
    const Case cases[] = {
        {"/callback?code=abc&state=S", "abc", {}, ""},
        {"/elsewhere?state=S&code=abc", "abc", {}, ""},
        {"/callback?code=first&code=second&state=S", "first", {}, ""},
        {"/callback?code=&state=S", std::nullopt, {}, ""},
        {"/callback?state=S", std::nullopt, {}, ""},
        {"/callback?error=access_denied&error_description=User+said+no%C3%A4&state=S", std::nullopt,
         "access_denied", "User said no\xC3\xA4"},
        {"/callback?code=a+b%2Bc%C3%BC&state=S", "a b+c\xC3\xBC", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // Declared before the listener that is built on it, so it is destroyed after it. Each pass
        // needs the port again, so the previous listener must have let go of it by then.
        parvelo::oauth::Handler handler("S");
        parvelo::oauth::Listener listener(handler);
        const Page page = http_get(LOOPBACK + c.target);
        EXPECT_EQ(page.status, 200);
        if (c.error) {
            EXPECT_EQ(page.body, parvelo::oauth::REFUSED_PAGE);
        } else {
            // A redirect with neither code nor error gets the success page too; the missing code
            // shows only in the exchange.
            EXPECT_EQ(page.body, parvelo::oauth::SUCCESS_PAGE);
            // Pins the page's length in bytes, so a change to its text has to be made here as
            // well.
            EXPECT_EQ(page.body.size(), 67u);
        }
        // The page has already been received, so the second is just a cap for the case that no
        // redirect was recorded.
        const auto redirect = handler.wait(1s, {});
        ASSERT_TRUE(redirect.has_value());
        EXPECT_EQ(redirect->code, c.code);
        EXPECT_EQ(redirect->error, c.error);
        EXPECT_EQ(redirect->error_description, c.description);
    }
}

TEST(Listener, AnswersOnIpv6LoopbackAsWell) {
    parvelo::oauth::Handler handler("S");
    parvelo::oauth::Listener listener(handler);
    // A browser that resolves localhost to ::1 first dials there.
    EXPECT_EQ(http_get("http://[::1]:5000/favicon.ico").status, 400);
    const Page page = http_get("http://[::1]:5000/callback?code=six&state=S");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, parvelo::oauth::SUCCESS_PAGE);
    // value() throws if the wait ran out, which fails the test instead of reading an empty result.
    EXPECT_EQ(handler.wait(1s, {}).value().code, "six");
}

TEST(Listener, RequestsWithoutTheStateChangeNothing) {
    parvelo::oauth::Handler handler("S");
    parvelo::oauth::Listener listener(handler);
    // The state must match as a whole: it is missing, in the wrong case, longer than "S" or empty,
    // and the last target has no parameters at all.
    for (const char* target :
         {"/callback?code=evil", "/callback?code=evil&state=s", "/callback?code=evil&state=SS",
          "/callback?code=evil&state=", "/favicon.ico"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(http_get(LOOPBACK + target).status, 400);
    }
    // The right state with the wrong method. The check asks only that the answer isn't 200, not
    // which status it is.
    EXPECT_NE(http_get(LOOPBACK + "/callback?code=evil&state=S", "POST").status, 200);
    // Nothing valid has arrived, so this wait runs its full length on success; that is why it is
    // short.
    EXPECT_FALSE(handler.wait(100ms, {}).has_value());

    // The browser's own follow-up request after the callback keeps the code.
    EXPECT_EQ(http_get(LOOPBACK + "/callback?code=good&state=S").status, 200);
    EXPECT_EQ(http_get(LOOPBACK + "/favicon.ico").status, 400);
    EXPECT_EQ(handler.wait(1s, {}).value().code, "good");
}

// A connection to the listener at `address` (IPv4 or IPv6), left to the caller to close.
Socket connect_to_listener(const char* address = "127.0.0.1") {
    // An IPv6 address in text form contains a colon, an IPv4 one doesn't.
    const bool v6 = std::string(address).find(':') != std::string::npos;
    const Socket fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    // Both structures are filled, and v6 then picks the one that inet_pton and connect use.
    sockaddr_in addr{};
    sockaddr_in6 addr6{};
    addr.sin_family = AF_INET;
    // The socket API expects the port in network byte order, hence htons.
    addr.sin_port = htons(parvelo::oauth::REDIRECT_PORT);
    addr6.sin6_family = AF_INET6;
    addr6.sin6_port = htons(parvelo::oauth::REDIRECT_PORT);
    inet_pton(v6 ? AF_INET6 : AF_INET, address,
              v6 ? static_cast<void*>(&addr6.sin6_addr) : static_cast<void*>(&addr.sin_addr));
    const int connected = v6 ? connect(fd, reinterpret_cast<sockaddr*>(&addr6), sizeof addr6)
                             : connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // EXPECT and not ASSERT, because gtest's fatal assertions work only in functions that return
    // void.
    EXPECT_EQ(connected, 0) << address;
    return fd;
}

// Browsers connect ahead of use; Chromium does so right after a page of the listener has loaded,
// to [::1] first. Such connections, never used, must not hold up the end of the sign-in for long.
TEST(Listener, StopsSoonDespiteConnectionsThatNeverSendARequest) {
    parvelo::oauth::Handler handler("S");
    auto listener = std::make_unique<parvelo::oauth::Listener>(handler);
    // One idle connection per address family, since the listener answers on both loopback
    // addresses.
    const Socket unused[] = {connect_to_listener("127.0.0.1"), connect_to_listener("::1")};
    std::this_thread::sleep_for(200ms);  // accepted by now
    EXPECT_EQ(http_get(LOOPBACK + "/callback?code=c&state=S").status, 200);
    // The steady clock isn't affected when the system time is set, so the measured span stays
    // right.
    const auto start = std::chrono::steady_clock::now();
    // Destroying the listener is the step being timed, which is why it lives in a unique_ptr and
    // not on the stack.
    listener.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    // Closed only after the measurement; closed earlier, the connections would no longer be idle
    // ones that the listener has to deal with.
    for (const Socket fd : unused) {
        close_socket(fd);
    }
}

// A program listening on port 5000 (and never accepting), with `share_port` one that asks to
// share the port: SO_REUSEPORT on Linux, SO_REUSEADDR on Windows, where that option is the one
// that lets a second socket bind a port in use. On Linux SO_REUSEADDR only lets it bind while
// connections of earlier tests linger.
class Occupant {
  public:
    // Keeps the outcome in bound_, because a constructor can't use gtest's fatal assertions. The
    // test must check bound() before it relies on the port being taken.
    Occupant(const char* address, bool share_port) {
        const bool v6 = std::string(address).find(':') != std::string::npos;
        fd_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
#ifdef _WIN32
        if (share_port) {
            set_option(fd_, SOL_SOCKET, SO_REUSEADDR);
        }
#else
        set_option(fd_, SOL_SOCKET, SO_REUSEADDR);
        if (share_port) {
            set_option(fd_, SOL_SOCKET, SO_REUSEPORT);
        }
#endif
        if (v6) {
            // Keeps the socket off IPv4, so that only the IPv6 side of the port is occupied.
            set_option(fd_, IPPROTO_IPV6, IPV6_V6ONLY);
            sockaddr_in6 addr{};
            addr.sin6_family = AF_INET6;
            addr.sin6_port = htons(parvelo::oauth::REDIRECT_PORT);
            inet_pton(AF_INET6, address, &addr.sin6_addr);
            bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        } else {
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(parvelo::oauth::REDIRECT_PORT);
            inet_pton(AF_INET, address, &addr.sin_addr);
            bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        }
        // listen is tried only on a bound socket. The system completes connections up to the
        // backlog without an accept, so a client that dialled this port would connect and then get
        // no answer.
        bound_ = bound_ && listen(fd_, 4) == 0;
    }
    ~Occupant() {
        close_socket(fd_);
    }
    // The object owns its socket; a copy would close the same one a second time.
    Occupant(const Occupant&) = delete;
    Occupant& operator=(const Occupant&) = delete;
    bool bound() const {
        return bound_;
    }

  private:
    Socket fd_;
    bool bound_;
};

// A working folder, a fake store, the fake identity endpoints and the fake browser.
class Interactive : public ::testing::Test {
  protected:
    TempDir dir;
    FakeStore store;
    FakeIdentity identity;
    FakeBrowser browser;  // after identity: its threads end before the endpoints go
    parvelo::oauth::SignIn sign_in;
    parvelo::oauth::Settings settings;
    // Counts the calls of while_waiting, which show that the wait doesn't block in one piece.
    int ticks = 0;

    // Writes the fake service's address into a config.json and keeps the config and the plain
    // cache in the temporary folder, away from a real user's files. Tests then adjust settings,
    // sign_in or the fakes before they start a sign-in.
    void SetUp() override {
        // Must come before load_config, which reads this file.
        dir.write("config.json", identity.config());
        settings = parvelo::oauth::load_config(dir.path() / "config.json");
        sign_in.store = &store;
        sign_in.config_file = dir.path() / "config.json";
        sign_in.plain_cache_file = dir.path() / "token_cache.json";
        sign_in.open_browser = browser.opener();
        sign_in.while_waiting = [this] { ++ticks; };
        // Caps how long a test hangs when the redirect never arrives; tests of the time limit set
        // a shorter one.
        sign_in.redirect_timeout = 10s;
    }
};

TEST_F(Interactive, BrowserRedirectIsExchangedWithPkce) {
    // Two scopes make the separator visible: a + in the authorization URL and a blank in the
    // decoded form.
    settings.scopes = {"Files.ReadWrite", "offline_access"};
    // gtest allows one capture of stdout at a time, so it must be fetched before another one
    // starts.
    testing::internal::CaptureStdout();
    const json answer = parvelo::oauth::authorize_interactive(settings, sign_in);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Bitte Anmeldung im Browser durchführen...\n");
    // The service's answer comes back unchanged, still with expires_in; the records that
    // acquire_token returns have expires_at instead.
    EXPECT_EQ(answer, json::parse(R"({"access_token":"fresh","expires_in":3600})"));

    ASSERT_EQ(identity.authorize_queries().size(), 1u);
    // The raw query is kept beside its decoded fields, because decoding would hide how the
    // redirect URI and the scopes were encoded.
    const std::string query = identity.authorize_queries()[0];
    const parvelo::oauth::Fields request = parvelo::oauth::form_decode(query);
    // Compares names and their order, so a parameter that is added, dropped or moved shows here.
    EXPECT_EQ(names(request), (std::vector<std::string>{
                                  "client_id", "response_type", "redirect_uri", "response_mode",
                                  "scope", "code_challenge", "code_challenge_method", "state"}));
    EXPECT_NE(query.find("&redirect_uri=http%3A%2F%2Flocalhost%3A5000%2Fcallback&"),
              std::string::npos);
    EXPECT_NE(query.find("&scope=Files.ReadWrite+offline_access&"), std::string::npos);
    EXPECT_EQ(value(request, "state").size(), 43u);

    ASSERT_EQ(identity.token_forms().size(), 1u);
    const parvelo::oauth::Fields exchange = identity.token_forms()[0];
    EXPECT_EQ(names(exchange),
              (std::vector<std::string>{"client_id", "grant_type", "code", "redirect_uri",
                                        "code_verifier", "scope"}));
    EXPECT_EQ(value(exchange, "client_id"), "client-123");
    EXPECT_EQ(value(exchange, "grant_type"), "authorization_code");
    EXPECT_EQ(value(exchange, "code"), "the-code");
    EXPECT_EQ(value(exchange, "redirect_uri"), parvelo::oauth::REDIRECT_URI);
    EXPECT_EQ(value(exchange, "scope"), "Files.ReadWrite offline_access");
    // The authorization request carries the challenge and the exchange the verifier. The challenge
    // computed from that verifier must equal the one sent before, or the service would refuse the
    // code.
    EXPECT_EQ(parvelo::oauth::pkce_challenge(value(exchange, "code_verifier")),
              value(request, "code_challenge"));
    // No request had an Authorization header; the client names itself by client_id in the form.
    EXPECT_EQ(identity.authorization_headers(), 0);

    // The first page is the identity service's redirect, the second the listener's answer to it.
    ASSERT_EQ(browser.pages().size(), 2u);
    EXPECT_EQ(browser.pages()[0].status, 302);
    EXPECT_EQ(browser.pages()[1].status, 200);
    EXPECT_EQ(browser.pages()[1].body, parvelo::oauth::SUCCESS_PAGE);
}

TEST_F(Interactive, StrayAndStalledRequestsDoNotSpoilTheSignIn) {
    // Keeps the stalled connection open until the sign-in is over: the script waits on this
    // promise, for 30 seconds at most. The future is shared because a plain one would make the
    // lambda impossible to copy.
    std::promise<void> signed_in;
    browser.script = [this, done = signed_in.get_future().share()](const std::string& url) {
        // Carries no state, so the listener answers 400 and goes on waiting for the real redirect.
        browser.record(http_get(LOOPBACK + "/callback?code=stray"));
        // A connection that sends half a request and then nothing until the sign-in is over.
        const Socket stalled = connect_to_listener();
        // Stops inside a parameter name, without the blank line that ends a request head, so the
        // listener can't treat it as complete. The send leaves out the terminating null.
        const char partial[] = "GET /callback?code=stalled&sta";
        EXPECT_GT(send(stalled, partial, sizeof partial - 1, 0), 0);
        browser.follow(url);
        done.wait_for(30s);
        close_socket(stalled);
    };
    const auto start = std::chrono::steady_clock::now();
    parvelo::oauth::authorize_interactive(settings, sign_in);
    // Eight seconds is less than both the redirect limit of 10 and the script's 30, so passing
    // shows that the sign-in waited for neither.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    // Releases the script, which would otherwise hold its socket for the full 30 seconds. It must
    // follow the measurement, or the connection might close before the sign-in has ended.
    signed_in.set_value();

    // The stray request's 400, the identity service's redirect and the listener's success page;
    // the stalled request gets no entry.
    ASSERT_EQ(browser.pages().size(), 3u);
    EXPECT_EQ(browser.pages()[0].status, 400);
    EXPECT_EQ(browser.pages()[2].status, 200);
    EXPECT_EQ(value(identity.token_forms().at(0), "code"), "the-code");
}

TEST_F(Interactive, RefusedSignInIsNamedAsSuchWithoutAnExchange) {
    // The refusal carries the state as well. Without it the listener would answer 400 and the
    // sign-in would run into its time limit.
    identity.redirect_query = [](const std::string& state) {
        return "error=access_denied&error_description=AADSTS65004%3A+User+declined+to+consent."
               "&state=" +
               state;
    };
    try {
        parvelo::oauth::authorize_interactive(settings, sign_in);
        // Reached only if no exception came, so a sign-in that goes through fails the test.
        ADD_FAILURE() << "accepted";
    } catch (const parvelo::oauth::Error& e) {
        EXPECT_STREQ(e.what(),
                     "Anmeldung im Browser abgelehnt (access_denied: AADSTS65004: User declined to "
                     "consent.)");
    }
    EXPECT_TRUE(identity.token_forms().empty());
    EXPECT_EQ(browser.pages().at(1).body, parvelo::oauth::REFUSED_PAGE);
}

TEST_F(Interactive, RedirectWithoutCodeSendsTheExchangeWithoutCodeAndFailsWithTheStatus) {
    identity.redirect_query = [](const std::string& state) { return "state=" + state; };
    // value gives "<absent>" for a missing field, so the 400 comes only when the form has no code
    // at all. An exchange with an empty code would get the 200 and end at ADD_FAILURE.
    identity.token_answer = [](const parvelo::oauth::Fields& form) {
        return value(form, "code") == "<absent>"
                   ? FakeIdentity::Answer{400, R"({"error":"invalid_request",
                         "error_description":"AADSTS900144: 'code' missing.\r\nTrace ID: 1"})"}
                   : FakeIdentity::Answer{200, R"({"access_token":"unexpected"})"};
    };
    try {
        parvelo::oauth::authorize_interactive(settings, sign_in);
        ADD_FAILURE() << "accepted";
    } catch (const parvelo::oauth::Error& e) {
        // The line break in the service's text must not reach the message: CR and LF each become a
        // blank, hence the two before "Trace ID".
        EXPECT_STREQ(e.what(),
                     "Der Anmeldedienst lehnt die Anmeldung ab (Token-Endpunkt, HTTP 400, "
                     "invalid_request: AADSTS900144: 'code' missing.  Trace ID: 1)");
    }
    EXPECT_EQ(names(identity.token_forms().at(0)),
              (std::vector<std::string>{"client_id", "grant_type", "redirect_uri", "code_verifier",
                                        "scope"}));
    // The browser has been told of success although the sign-in fails later, because the page is
    // sent before the code is exchanged.
    EXPECT_EQ(browser.pages().at(1).body, parvelo::oauth::SUCCESS_PAGE);
}

TEST_F(Interactive, NoRedirectEndsAfterTheTimeLimitAndFreesThePort) {
    // A browser that never requests anything, so that no redirect reaches the listener.
    browser.script = [](const std::string&) {};
    sign_in.redirect_timeout = 400ms;
    try {
        parvelo::oauth::authorize_interactive(settings, sign_in);
        ADD_FAILURE() << "accepted";
    } catch (const parvelo::oauth::Error& e) {
        // The limit of 400 ms is reported as 1 second, not as 0.
        EXPECT_STREQ(e.what(),
                     "Keine Antwort aus dem Browser innerhalb von 1 Sekunde; Anmeldung "
                     "abgebrochen.");
    }
    // Three ticks in 400 ms leave about 130 ms for each, so the wait has to be cut into short
    // pieces.
    EXPECT_GE(ticks, 3);  // the window got to paint while it waited
    EXPECT_TRUE(identity.token_forms().empty());
    parvelo::oauth::Handler handler("S");
    EXPECT_NO_THROW(parvelo::oauth::Listener listener(handler));
}

TEST_F(Interactive, TwoSignInsInARowRebindThePort) {
    // The second round binds the port while connections of the first may still linger in
    // TIME_WAIT.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(parvelo::oauth::authorize_interactive(settings, sign_in).at("access_token"),
                  "fresh");
    }
    EXPECT_EQ(identity.token_forms().size(), 2u);
    // Each sign-in has its own PKCE pair and state.
    const auto queries = identity.authorize_queries();
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_NE(value(parvelo::oauth::form_decode(queries[0]), "state"),
              value(parvelo::oauth::form_decode(queries[1]), "state"));
    EXPECT_NE(value(identity.token_forms()[0], "code_verifier"),
              value(identity.token_forms()[1], "code_verifier"));
}

// Another program, or another user of the machine, on port 5000: the listener takes a free
// port on both addresses, the log says so, and the authorization request and the exchange name
// the redirect URI of that port, which the identity platform takes for the registered one.
TEST_F(Interactive, OccupiedPortSignsInOnAFreePortThatTheRedirectNames) {
    std::vector<std::string> lines;
    sign_in.log = [&lines](const std::string& line) { lines.push_back(line); };
    struct Case {
        const char* address;
        bool share_port;  // would let a second listener share the port if we allowed it
    };
    // The rows occupy the IPv4 loopback address, all IPv4 addresses and the IPv6 loopback address.
    // With sharing on, they check that the listener doesn't settle beside an occupant that would
    // permit it.
    for (const Case& c : {Case{"127.0.0.1", false}, Case{"0.0.0.0", false}, Case{"127.0.0.1", true},
                          Case{"::1", false}, Case{"::1", true}}) {
        SCOPED_TRACE(std::string(c.address) + (c.share_port ? ", sharing the port" : ""));
        // Lives for one pass, so its destructor frees the port before the next row takes it.
        const Occupant occupant(c.address, c.share_port);
        ASSERT_TRUE(occupant.bound());
        lines.clear();
        // The fake service collects requests over all rows, so the check below compares with the
        // count from before.
        const std::size_t before = identity.token_forms().size();

        EXPECT_EQ(parvelo::oauth::authorize_interactive(settings, sign_in).at("access_token"),
                  "fresh");

        const std::string redirect =
            value(parvelo::oauth::form_decode(identity.authorize_queries().back()), "redirect_uri");
        const std::string prefix = "http://localhost:";
        ASSERT_EQ(redirect.rfind(prefix, 0), 0u) << redirect;
        const std::string port =
            redirect.substr(prefix.size(), redirect.find('/', prefix.size()) - prefix.size());
        EXPECT_NE(port, "5000");
        EXPECT_EQ(redirect, "http://localhost:" + port + "/callback");
        ASSERT_EQ(identity.token_forms().size(), before + 1);
        // The exchange must repeat the redirect URI of the authorization request, since an OAuth
        // service refuses the code when the two differ.
        EXPECT_EQ(value(identity.token_forms().back(), "redirect_uri"), redirect);
        EXPECT_EQ(browser.pages().back().body, parvelo::oauth::SUCCESS_PAGE);
        EXPECT_EQ(lines, (std::vector<std::string>{
                             "Port 5000 für die Anmeldung ist belegt (ein anderes Programm oder "
                             "ein anderer Benutzer dieses Rechners); die Anmeldung nimmt Port " +
                             port + "."}));
    }
    // With 5000 free again, it is the port of the registered redirect URI once more.
    lines.clear();
    parvelo::oauth::authorize_interactive(settings, sign_in);
    EXPECT_EQ(value(identity.token_forms().back(), "redirect_uri"), parvelo::oauth::REDIRECT_URI);
    EXPECT_TRUE(lines.empty());
}

TEST_F(Interactive, AcquireTokenSignsInWhenTheCacheCannotBeRefreshed) {
    const double now = 1'700'000'000.0;
    // A fixed clock lets expires_at be compared exactly.
    sign_in.now = [now] { return now; };
    // Refuses a refresh and accepts a code, so the token "new" can come only from the browser
    // sign-in.
    identity.token_answer = [](const parvelo::oauth::Fields& form) {
        return value(form, "grant_type") == "refresh_token"
                   ? FakeIdentity::Answer{400, R"({"error":"invalid_grant"})"}
                   : FakeIdentity::Answer{200, R"({"access_token":"new","refresh_token":"R2"})"};
    };
    // Three records that can't be used: one that expires right now and whose refresh is refused,
    // an empty one, and one with 30 seconds left but no refresh token. The last shows that so
    // short a remainder isn't used up.
    const json records[] = {
        identity.issued({{"access_token", "old"}, {"refresh_token", "R1"}, {"expires_at", now}}),
        json::object(),
        identity.issued({{"access_token", "old"}, {"expires_at", now + 30}}),
    };
    const char* expected_out[] = {
        "Refresh fehlgeschlagen: Der Anmeldedienst lehnt die Anmeldung ab (Token-Endpunkt, HTTP "
        "400, invalid_grant)\n"
        "Bitte Anmeldung im Browser durchführen...\n",
        "Bitte Anmeldung im Browser durchführen...\n",
        "Bitte Anmeldung im Browser durchführen...\n",
    };
    for (std::size_t i = 0; i < std::size(records); ++i) {
        SCOPED_TRACE(records[i].dump());
        store.record = records[i].dump();
        const std::size_t requests_before = identity.token_forms().size();
        testing::internal::CaptureStdout();
        const json token = parvelo::oauth::acquire_token(sign_in);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected_out[i]);
        // The service's answer has no expires_in, so a lifetime of 3600 seconds is assumed and
        // expires_at becomes now + 3600.
        EXPECT_EQ(token, identity.issued({{"access_token", "new"},
                                          {"refresh_token", "R2"},
                                          {"expires_at", now + 3600}}));
        EXPECT_EQ(store.stored(), token);
        const auto forms = identity.token_forms();
        // The first record costs two requests, the refused refresh and the exchange; the other two
        // cost the exchange alone.
        ASSERT_EQ(forms.size(), requests_before + (i == 0 ? 2 : 1));
        EXPECT_EQ(value(forms.back(), "grant_type"), "authorization_code");
    }
}

// The user revoked the app's access (or changed the password): the service refuses the cached
// refresh token. Whether the record still looked valid (the drive refused its access token, and
// renew_access_token asked) or had expired (acquire_token), the log says why, the record is
// forgotten and the browser sign-in follows, as at the first start.
TEST_F(Interactive, ARefusedRefreshForgetsTheRecordAndSignsInThroughTheBrowser) {
    const double now = 1'700'000'000.0;
    sign_in.now = [now] { return now; };
    std::vector<std::string> lines;
    sign_in.log = [&lines](const std::string& line) { lines.push_back(line); };
    identity.token_answer = [](const parvelo::oauth::Fields& form) {
        return value(form, "grant_type") == "refresh_token"
                   ? FakeIdentity::Answer{400, R"({"error":"invalid_grant","error_description":
                         "AADSTS50173: The provided grant has expired due to it being revoked."})"}
                   : FakeIdentity::Answer{200, R"({"access_token":"new","refresh_token":"R2"})"};
    };
    // The first line is printed to stdout as well; the second goes to the log alone.
    const std::vector<std::string> why = {
        "Refresh fehlgeschlagen: Der Anmeldedienst lehnt die Anmeldung ab (Token-Endpunkt, HTTP "
        "400, invalid_grant: AADSTS50173: The provided grant has expired due to it being "
        "revoked.)",
        "Die gespeicherte Anmeldung nimmt der Anmeldedienst nicht mehr an (Zugriff widerrufen oder "
        "Kennwort geändert?): sie ist vergessen, die Anmeldung im Browser folgt."};
    const json fresh = identity.issued(
        {{"access_token", "new"}, {"refresh_token", "R2"}, {"expires_at", now + 3600}});
    // The substitute text makes an empty result show up as a failed comparison instead of an
    // exception.
    const auto renew = [&] {
        return parvelo::oauth::renew_access_token(sign_in, settings).value_or("<none>");
    };
    const auto acquire = [&] {
        return parvelo::oauth::access_token_of(parvelo::oauth::acquire_token(sign_in, settings));
    };
    struct Case {
        const char* what;
        double expires_at;
        std::function<std::string()> run;
    };
    // With 3000 seconds left acquire_token would have no reason to refresh, so that row goes
    // through renew_access_token, which asks the service all the same. The record that ran out 10
    // seconds ago makes acquire_token refresh by itself.
    const Case cases[] = {{"renewal of a record that looks valid", now + 3000, renew},
                          {"start with an expired record", now - 10, acquire}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store.record =
            identity
                .issued(
                    {{"access_token", "A"}, {"refresh_token", "R1"}, {"expires_at", c.expires_at}})
                .dump();
        lines.clear();
        const std::size_t browsers = browser.urls().size();
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.run(), "new");
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  why[0] + "\nBitte Anmeldung im Browser durchführen...\n");
        // First, before the sign-in's own lines (another port, where 5000 is taken).
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2), why);
        EXPECT_EQ(browser.urls().size(), browsers + 1);
        EXPECT_EQ(store.stored(), fresh);
    }

    // A browser sign-in that fails leaves nothing of the refused record: the next action goes to
    // the browser at once instead of sending the refresh token again.
    store.record =
        identity
            .issued({{"access_token", "A"}, {"refresh_token", "R1"}, {"expires_at", now + 3000}})
            .dump();
    // From here on the browser never answers, and the short limit lets both failing calls end
    // quickly.
    browser.script = [](const std::string&) {};
    sign_in.redirect_timeout = 200ms;
    testing::internal::CaptureStdout();
    EXPECT_THROW(renew(), parvelo::oauth::Error);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(store.stored(), json::object());
    // Taken after renew, whose refused refresh is already counted. The following acquire must fail
    // without adding a request, which shows that the old refresh token is gone.
    const std::size_t refreshes = identity.token_forms().size();
    EXPECT_THROW(acquire(), parvelo::oauth::Error);
    EXPECT_EQ(identity.token_forms().size(), refreshes);
}

TEST_F(Interactive, AcquireTokenPassesOnAFailedInteractiveSignIn) {
    store.record = json::object().dump();
    identity.token_answer = [](const parvelo::oauth::Fields&) {
        // expires_in is text and not a number, which makes the answer unusable although its status
        // is 200.
        return FakeIdentity::Answer{200, R"({"access_token":"a","expires_in":"soon"})"};
    };
    EXPECT_THROW(parvelo::oauth::acquire_token(sign_in), parvelo::oauth::Error);
    // The answer is checked before anything is stored, so a bad one can't replace the record.
    EXPECT_EQ(store.saves, 0);
}

// A cached record, valid and refreshable, goes only to what it was issued for: when config.json
// names another authority, client or drive, neither of its tokens is sent anywhere, and the
// browser sign-in's record replaces it.
TEST_F(Interactive, ACachedRecordGoesOnlyWhereItWasIssuedFor) {
    // A second identity service, so that a request can be traced to the one that received it.
    FakeIdentity other;
    // An hour is left and a refresh token is there, so only the binding can be the reason for not
    // using this record.
    const json cached{{"access_token", "A-old"},
                      {"refresh_token", "R-old"},
                      {"expires_at", parvelo::oauth::system_now() + 3600}};
    json strange_binding = cached;
    strange_binding["issued_for"] = "anything";
    struct Case {
        const char* name;
        json config;
        json record;
        FakeIdentity* signs_in;
        std::string graph_url;
    };
    const std::string graph = parvelo::oauth::DEFAULT_GRAPH_URL;
    // In the first three rows the record is bound to identity, and the config differs from it in
    // one point. In the last two the config stays as it was and the record lacks a usable binding.
    const Case cases[] = {
        {"another authority",
         {{"client_id", "client-123"}, {"authority", other.authority()}},
         identity.issued(cached),
         &other,
         graph},
        {"another client",
         {{"client_id", "client-456"}, {"authority", identity.authority()}},
         identity.issued(cached),
         &identity,
         graph},
        {"another drive",
         {{"client_id", "client-123"},
          {"authority", identity.authority()},
          {"graph_url", "http://127.0.0.1:9/v1.0"}},
         identity.issued(cached),
         &identity,
         "http://127.0.0.1:9/v1.0"},
        // Written before records remembered their services: good for the default endpoints only.
        {"an older record", json::parse(identity.config()), cached, &identity, graph},
        {"a binding that is no object", json::parse(identity.config()), strange_binding, &identity,
         graph},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // This acquire_token call is given no settings, so the rewritten file is what changes the
        // configuration for the row.
        dir.write("config.json", c.config.dump());
        store.record = c.record.dump();
        const std::size_t mine_before = identity.token_bodies().size();
        const std::size_t others_before = other.token_bodies().size();

        testing::internal::CaptureStdout();
        const json token = parvelo::oauth::acquire_token(sign_in);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Bitte Anmeldung im Browser durchführen...\n");  // no refresh was tried
        // The list grows over the rows by one browser start each, hence i + 1.
        EXPECT_EQ(browser.urls().size(), i + 1);
        EXPECT_EQ(token.at("access_token"), "fresh");
        // The new record is bound to what the config names, with the default graph_url filled in
        // where the config has none.
        EXPECT_EQ(token.at("issued_for"), (json{{"authority", c.signs_in->authority()},
                                                {"client_id", c.config.at("client_id")},
                                                {"graph_url", c.graph_url}}));
        EXPECT_EQ(store.stored(), token);

        const auto mine = identity.token_bodies();
        const auto others = other.token_bodies();
        // Leaves out the bodies of earlier rows and joins what both services received in this one.
        // Raw bodies are searched, so an old token would be found in whatever field it was sent.
        std::vector<std::string> sent(mine.begin() + static_cast<std::ptrdiff_t>(mine_before),
                                      mine.end());
        sent.insert(sent.end(), others.begin() + static_cast<std::ptrdiff_t>(others_before),
                    others.end());
        // One request to both services together: a refresh tried at the old authority would make
        // it two.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_NE(sent[0].find("grant_type=authorization_code"), std::string::npos) << sent[0];
        EXPECT_EQ(sent[0].find("R-old"), std::string::npos);
        EXPECT_EQ(sent[0].find("A-old"), std::string::npos);
        EXPECT_EQ(identity.authorization_headers() + other.authorization_headers(), 0);
        const auto queries = c.signs_in->authorize_queries();
        // Both cached tokens end in "-old", so one search covers the two of them in the
        // authorization URL.
        EXPECT_EQ(queries.back().find("-old"), std::string::npos);
    }
}

}  // namespace
