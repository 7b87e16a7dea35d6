// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "fakes.h"
#include "oauth/sign_in.h"

namespace {

// Pins the exact text that the sign-in code's encoders produce: unpadded base64url, the PKCE
// challenge, form fields and the authorization URL that combines them. The tests call these
// functions directly, with no server or browser running. A change in escaping, letter case or
// parameter order therefore shows up as a plain string difference.
TEST(Codec, Base64UrlWithoutPadding) {
    // The bytes FB FF BF split into the 6-bit values 62, 63, 62, 63, which gives "-_-_" and covers
    // both characters that differ from plain base64. Strings with zero bytes need the explicit
    // length, as a C string would end at the first one.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg"},
        {"fo", "Zm8"},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg"},
        {std::string("\xfb\xff\xbf", 3), "-_-_"},
        {std::string("\0\0", 2), "AAA"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(parvelo::oauth::b64url(bytes), text);
    }
}

TEST(Codec, PkceMatchesTheRfc7636Example) {
    EXPECT_EQ(parvelo::oauth::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Codec, PkcePairsAreFreshAndWellFormed) {
    const auto [verifier, challenge] = parvelo::oauth::pkce_pair();
    const auto [other, unused] = parvelo::oauth::pkce_pair();
    for (const std::string& s : {verifier, challenge}) {
        // 32 bytes are 256 bits, so unpadded base64url takes 43 characters, the last carrying only
        // 4 bits.
        EXPECT_EQ(s.size(), 43u);
        EXPECT_EQ(
            s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos)
            << s;
    }
    EXPECT_EQ(challenge, parvelo::oauth::pkce_challenge(verifier));
    EXPECT_NE(verifier, other);
}

TEST(Codec, FormEncodingRoundTrips) {
    const std::pair<std::string, std::string> cases[] = {
        {"Files.ReadWrite", "Files.ReadWrite"},
        {"a b", "a+b"},
        {"a+b", "a%2Bb"},
        {"_.-~", "_.-~"},
        {"http://localhost:5000/callback", "http%3A%2F%2Flocalhost%3A5000%2Fcallback"},
        {"\xC3\xBC&=", "%C3%BC%26%3D"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(parvelo::oauth::form_encode({{"n", plain}}), "n=" + encoded);
        EXPECT_EQ(parvelo::oauth::form_decode("n=" + encoded),
                  (parvelo::oauth::Fields{{"n", plain}}));
    }
    EXPECT_EQ(parvelo::oauth::form_encode({{"a", "1"}, {"b c", "2"}}), "a=1&b+c=2");
}

TEST(Codec, FormDecodingOfOddQueries) {
    EXPECT_EQ(parvelo::oauth::form_decode(""), parvelo::oauth::Fields{});
    // A name without "=" is dropped, while "code=" stays with an empty value; malformed escapes
    // are kept as written instead of failing.
    EXPECT_EQ(parvelo::oauth::form_decode("code=&bare&x=%zz%4"),
              (parvelo::oauth::Fields{{"code", ""}, {"x", "%zz%4"}}));
    EXPECT_EQ(parvelo::oauth::form_decode("code=a&code=b"),
              (parvelo::oauth::Fields{{"code", "a"}, {"code", "b"}}));
    EXPECT_EQ(parvelo::oauth::form_decode("k=%e2%82%ac"),
              (parvelo::oauth::Fields{{"k", "\xE2\x82\xAC"}}));
}

TEST(Codec, AuthorizationUrlCarriesEightParametersInOrder) {
    parvelo::oauth::Settings settings;
    settings.client_id = "client 1";
    settings.scopes = {"Files.ReadWrite", "offline_access"};
    const std::string url = parvelo::oauth::authorization_url(settings, "CHALLENGE", "STATE",
                                                              parvelo::oauth::REDIRECT_URI);
    const std::string base = "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?";
    // Stops here on a mismatch, because substr below would throw for a URL shorter than the base.
    ASSERT_EQ(url.substr(0, base.size()), base);
    EXPECT_EQ(url.substr(base.size()),
              "client_id=client+1&response_type=code"
              "&redirect_uri=http%3A%2F%2Flocalhost%3A5000%2Fcallback&response_mode=query"
              "&scope=Files.ReadWrite+offline_access&code_challenge=CHALLENGE"
              "&code_challenge_method=S256&state=STATE");
}

}  // namespace
