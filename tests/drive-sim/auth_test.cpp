// SPDX-License-Identifier: MIT
// The sign-in endpoints: authorize redirect, code exchange with PKCE, refresh.
#include "sim_fixture.h"

namespace fs = std::filesystem;

namespace parvelo::drive_sim::test {

using json = nlohmann::json;
namespace {

using AuthTest = SimFixture;

// The answer is searched as text, status line and headers included, so the redirect itself is
// checked and not the page it leads to.
TEST_F(AuthTest, AuthorizeRedirectsAtOnceWithACodeAndTheState) {
    start();
    // Each special character tests the encoding on both ways. Left raw in the redirect, the "&"
    // would end the value early and the app would read the state as "a b".
    const std::string state = "a b&c=d/ü";
    const std::string answer =
        raw_get(sim_->port(),
                "/common/oauth2/v2.0/authorize?" + encode_form({{"client_id", "client-1"},
                                                                {"response_type", "code"},
                                                                {"redirect_uri", kRedirect},
                                                                {"scope", "Files.ReadWrite"},
                                                                {"code_challenge", kChallenge},
                                                                {"code_challenge_method", "S256"},
                                                                {"state", state}}));
    // A search that may only start at position 0 matches nowhere else, so this is a starts-with
    // test.
    EXPECT_EQ(answer.rfind("HTTP/1.1 302", 0), 0u) << answer;
    // The leading line break ties the match to the start of a header line, and the closing "?"
    // makes sure that the redirect address ends where the query begins.
    const std::string marker = "\r\nLocation: " + std::string(kRedirect) + "?";
    const std::size_t at = answer.find(marker);
    ASSERT_NE(at, std::string::npos) << answer;
    // The query runs from the end of the marker to the end of the header line. The assertion
    // before this is needed: npos plus the marker's length wraps round to a small index, and
    // unrelated text would be parsed.
    const std::size_t begin = at + marker.size();
    const FormPairs query = parse_form(answer.substr(begin, answer.find("\r\n", begin) - begin));
    // A missing code and an empty one fail alike.
    EXPECT_FALSE(form_value(query, "code").value_or("").empty());
    // The state is compared after decoding, so it must come back character for character.
    EXPECT_EQ(form_value(query, "state"), state);
}

// The app's registration names http://localhost:5000/callback; as with the identity platform,
// another port on localhost matches it, and nothing else does.
TEST_F(AuthTest, AuthorizeTakesTheRegisteredRedirectOnAnyLocalhostPort) {
    start();
    // Each refused address departs from the registered one in a single respect: the host (twice),
    // the path, the scheme or the form of the port. "5000x" catches a port parser that reads the
    // leading digits and ignores the rest.
    const struct {
        const char* redirect;
        bool taken;
    } cases[] = {
        {kRedirect, true},
        {"http://localhost:49731/callback", true},
        {"http://localhost:1/callback", true},
        {"http://127.0.0.1:5000/callback", false},
        {"http://localhost:5000/other", false},
        {"https://localhost:5000/callback", false},
        {"http://localhost:5000x/callback", false},
        {"http://example.org:5000/callback", false},
    };
    for (const auto& c : cases) {
        // Names the redirect in every failure of this round, as the assertions themselves don't.
        SCOPED_TRACE(c.redirect);
        const std::string answer =
            raw_get(sim_->port(),
                    "/common/oauth2/v2.0/authorize?" + encode_form({{"client_id", "client-1"},
                                                                    {"response_type", "code"},
                                                                    {"redirect_uri", c.redirect},
                                                                    {"scope", "Files.ReadWrite"},
                                                                    {"state", "S"}}));
        if (c.taken) {
            EXPECT_EQ(answer.rfind("HTTP/1.1 302", 0), 0u) << answer;
            EXPECT_NE(answer.find("\r\nLocation: " + std::string(c.redirect) + "?code="),
                      std::string::npos)
                << answer;
        } else {
            // A refused redirect address can't be told of the error by a redirect, so the error
            // has to be shown in the answer itself, without a Location header.
            EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer;
            EXPECT_NE(answer.find("AADSTS50011"), std::string::npos) << answer;
            EXPECT_EQ(answer.find("Location:"), std::string::npos) << answer;
        }
    }
}

// A code is good for one attempt, whether that attempt fails or succeeds; both halves are tried
// here, each with a code of its own.
TEST_F(AuthTest, CodeExchangeChecksTheVerifierAndUsesTheCodeUp) {
    start();
    const std::string code =
        form_value(authorize("Files.ReadWrite offline_access"), "code").value();

    // Only the first character of the verifier changes and its length stays, so the request is
    // well formed and just the comparison with the challenge can refuse it.
    auto wrong = exchange(code_form(code, std::string(kVerifier).replace(0, 1, "X")));
    // A request that got no answer gives an empty result, which must not be dereferenced.
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 400);
    EXPECT_EQ(body(wrong)["error"], "invalid_grant");
    EXPECT_TRUE(body(wrong)["error_description"].is_string());
    // The failed attempt used the code up.
    EXPECT_EQ(body(exchange(code_form(code)))["error"], "invalid_grant");

    // The first code is spent by now, so the successful exchange needs another pass through
    // authorize.
    const std::string fresh =
        form_value(authorize("Files.ReadWrite offline_access"), "code").value();
    auto ok = exchange(code_form(fresh));
    ASSERT_EQ(ok->status, 200) << ok->body;
    const json tokens = body(ok);
    EXPECT_EQ(tokens["token_type"], "Bearer");
    // The lifetime is in seconds and is the default one, as the simulator was started without
    // options.
    EXPECT_EQ(tokens["expires_in"], 3600);
    EXPECT_EQ(tokens["scope"], "Files.ReadWrite offline_access");
    EXPECT_TRUE(tokens["access_token"].is_string());
    // The refresh token is there because offline_access was among the scopes.
    EXPECT_TRUE(tokens["refresh_token"].is_string());

    // The same form that has just succeeded is sent again, so the reuse alone can be the reason
    // for the refusal.
    auto reused = exchange(code_form(fresh));
    EXPECT_EQ(reused->status, 400);
    EXPECT_EQ(body(reused)["error"], "invalid_grant");
}

TEST_F(AuthTest, CodeExchangeErrors) {
    start();
    const struct {
        const char* label;
        // The code isn't known until the loop runs, so each case holds a function that builds its
        // form from it. All start from a valid form and spoil one field, which ties the expected
        // error to that field.
        std::function<FormPairs(const std::string&)> form;
        const char* error;
    } cases[] = {
        {"other client",
         [this](const std::string& code) {
             auto f = code_form(code);
             // Fields are reached by their position in code_form: 0 is the client, 1 the grant
             // type, 2 the code, 3 the redirect address and 4 the verifier. Reordering that list
             // would make these cases spoil the wrong field.
             f[0].second = "client-2";
             return f;
         },
         "invalid_grant"},
        {"other redirect_uri",
         [this](const std::string& code) {
             auto f = code_form(code);
             // Another localhost port is fine when a sign-in begins, but the exchange must repeat
             // the address which that sign-in used.
             f[3].second = "http://localhost:5001/callback";
             return f;
         },
         "invalid_grant"},
        {"no verifier",
         [this](const std::string& code) {
             auto f = code_form(code);
             // The code is tied to a challenge, so leaving the verifier out counts as a failed
             // proof, the same error as a wrong one.
             f.erase(f.begin() + 4);
             return f;
         },
         "invalid_grant"},
        {"no code",
         [this](const std::string& code) {
             auto f = code_form(code);
             // Without a code there is no grant to judge; the request itself is incomplete, hence
             // a different error from the cases above.
             f.erase(f.begin() + 2);
             return f;
         },
         "invalid_request"},
        {"unknown grant",
         [this](const std::string& code) {
             auto f = code_form(code);
             f[1].second = "password";
             return f;
         },
         "unsupported_grant_type"},
    };
    for (const auto& c : cases) {
        // Each case needs a fresh code. With a shared one, a case could get invalid_grant merely
        // because an earlier attempt had used the code up.
        const std::string code = form_value(authorize("Files.ReadWrite"), "code").value();
        auto res = exchange(c.form(code));
        ASSERT_TRUE(res) << c.label;
        EXPECT_EQ(res->status, 400) << c.label;
        EXPECT_EQ(body(res)["error"], c.error) << c.label << ": " << res->body;
    }
}

TEST_F(AuthTest, RefreshGivesAWorkingTokenAndOnlyOfflineAccessGetsRefreshTokens) {
    start();
    // Gives the refreshed token something to fetch below.
    fs::create_directories(local("f"));
    const json first = sign_in("Files.ReadWrite offline_access");
    auto res = exchange({{"client_id", "client-1"},
                         {"grant_type", "refresh_token"},
                         {"refresh_token", first["refresh_token"]},
                         {"scope", "Files.ReadWrite offline_access"}});
    ASSERT_EQ(res->status, 200) << res->body;
    const json refreshed = body(res);
    // A refresh has to issue a new access token, not hand the old one back.
    EXPECT_NE(refreshed["access_token"], first["access_token"]);
    EXPECT_TRUE(refreshed["refresh_token"].is_string());
    EXPECT_EQ(refreshed["expires_in"], 3600);
    // Shows that the drive API takes the new token. The header is built from the refreshed token
    // by hand, so a token kept by the fixture can't stand in for it.
    auto graph =
        http_->Get("/v1.0/me/drive/root:/f",
                   {{"Authorization", "Bearer " + refreshed["access_token"].get<std::string>()}});
    EXPECT_EQ(graph->status, 200);

    // Without offline_access the member is absent altogether, not null or empty.
    EXPECT_FALSE(sign_in("Files.ReadWrite").contains("refresh_token"));

    auto unknown = exchange(
        {{"client_id", "client-1"}, {"grant_type", "refresh_token"}, {"refresh_token", "made-up"}});
    EXPECT_EQ(unknown->status, 400);
    EXPECT_EQ(body(unknown)["error"], "invalid_grant");
}

TEST_F(AuthTest, ClientIdOptionRefusesOtherClients) {
    Options options;
    options.client_id = "client-1";
    start(options);
    // The named client is let in first, so the refusals below are due to the other id and not to
    // the option blocking everyone.
    EXPECT_FALSE(form_value(authorize("Files.ReadWrite"), "code").value_or("").empty());

    auto page =
        http_->Get(("/common/oauth2/v2.0/authorize?" + encode_form({{"client_id", "client-2"},
                                                                    {"response_type", "code"},
                                                                    {"redirect_uri", kRedirect},
                                                                    {"scope", "Files.ReadWrite"}}))
                       .c_str());
    EXPECT_EQ(page->status, 400);
    // The redirect address is a valid one, yet an unknown client isn't sent back to it.
    EXPECT_FALSE(page->has_header("Location"));

    // The client is checked before the grant. The token "x" was never issued, and for an accepted
    // client that would give invalid_grant, as in the refresh test.
    auto token = exchange(
        {{"client_id", "client-2"}, {"grant_type", "refresh_token"}, {"refresh_token", "x"}});
    EXPECT_EQ(body(token)["error"], "unauthorized_client");
}

TEST_F(AuthTest, ConsentPageAllowsOrDenies) {
    Options options;
    options.consent = true;
    start(options);
    // Both rounds below use this one address. It carries the challenge so that the code from the
    // allowed round can be exchanged with the matching verifier.
    const std::string target =
        "/common/oauth2/v2.0/authorize?" + encode_form({{"client_id", "client-1"},
                                                        {"response_type", "code"},
                                                        {"redirect_uri", kRedirect},
                                                        {"scope", "Files.ReadWrite"},
                                                        {"code_challenge", kChallenge},
                                                        {"code_challenge_method", "S256"},
                                                        {"state", "s9"}});
    // Opens the consent page and returns the value that ties a decision to this sign-in. It uses
    // EXPECT because a failing ASSERT returns without a value, which a function that returns a
    // string can't do.
    const auto consent_request = [&] {
        auto page = http_->Get(target.c_str());
        EXPECT_EQ(page->status, 200);
        EXPECT_NE(page->body.find("Zulassen"), std::string::npos);
        EXPECT_NE(page->body.find("Ablehnen"), std::string::npos);
        const std::string marker = "name=\"request\" value=\"";
        // The value lies between the marker and the next quotation mark.
        const std::size_t at = page->body.find(marker) + marker.size();
        return page->body.substr(at, page->body.find('"', at) - at);
    };
    // Sends the decision as the page's form would and returns the query of the redirect. Allowing
    // and denying both answer 302, since the app is told of either.
    const auto decide = [&](const std::string& request, const std::string& decision) {
        auto res = http_->Post("/common/oauth2/v2.0/consent",
                               encode_form({{"request", request}, {"decision", decision}}),
                               "application/x-www-form-urlencoded");
        EXPECT_EQ(res->status, 302);
        const std::string location = res->get_header_value("Location");
        return parse_form(location.substr(location.find('?') + 1));
    };

    // Each decision opens the page anew and sends the value found there, so the second doesn't
    // depend on the first.
    const FormPairs denied = decide(consent_request(), "deny");
    EXPECT_EQ(form_value(denied, "error"), "access_denied");
    // The state comes back with a denial too, so that the app can match it to its sign-in.
    EXPECT_EQ(form_value(denied, "state"), "s9");
    EXPECT_FALSE(form_value(denied, "code"));

    const FormPairs allowed = decide(consent_request(), "allow");
    EXPECT_EQ(form_value(allowed, "state"), "s9");
    // The code has to survive the detour over the consent page with its challenge intact, which a
    // full exchange proves.
    auto ok = exchange(code_form(form_value(allowed, "code").value_or("")));
    EXPECT_EQ(ok->status, 200);
}

}  // namespace
}  // namespace parvelo::drive_sim::test
