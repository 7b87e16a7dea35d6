// SPDX-License-Identifier: MIT
// Base64url, PKCE and form encoding for the authorization request and the token requests.
#include <algorithm>

#include "base/percent.h"
#include "crypto.h"
#include "internal.h"
#include "oauth/sign_in.h"

namespace parvelo::oauth {

// Turns each three bytes into four characters and leaves out the "=" padding, so a tail of one or
// two bytes gives two or three characters. Empty input gives an empty string.
std::string b64url(std::string_view data) {
    static constexpr char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // The exact unpadded length, rounded up: 32 bytes need (128 + 2) / 3 = 43 characters.
    out.reserve((data.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        // Without the casts, a byte from 0x80 up would be sign-extended where char is signed and
        // overwrite the bits of its neighbours.
        const unsigned n = static_cast<unsigned char>(data[i]) << 16 |
                           static_cast<unsigned char>(data[i + 1]) << 8 |
                           static_cast<unsigned char>(data[i + 2]);
        out += ALPHABET[n >> 18 & 63];
        out += ALPHABET[n >> 12 & 63];
        out += ALPHABET[n >> 6 & 63];
        out += ALPHABET[n & 63];
    }
    const std::size_t rest = data.size() - i;
    if (rest > 0) {
        // The missing bytes count as zero bits: a lone "M" (0x4D) splits into 19 and 16, giving
        // "TQ".
        unsigned n = static_cast<unsigned char>(data[i]) << 16;
        if (rest == 2) {
            n |= static_cast<unsigned char>(data[i + 1]) << 8;
        }
        out += ALPHABET[n >> 18 & 63];
        out += ALPHABET[n >> 12 & 63];
        if (rest == 2) {
            out += ALPHABET[n >> 6 & 63];
        }
    }
    return out;
}

// The argument counts random bytes, not characters: 32 bytes come back as 43 characters.
std::string random_b64url(std::size_t bytes) {
    std::string raw(bytes, '\0');
    secure_random({reinterpret_cast<unsigned char*>(raw.data()), raw.size()});
    return b64url(raw);
}

// Hashes the verifier's text as it is later sent in code_verifier, not the random bytes behind it;
// the server repeats this calculation to compare.
std::string pkce_challenge(std::string_view verifier) {
    const auto digest = sha256(verifier);
    return b64url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::pair<std::string, std::string> pkce_pair() {
    std::string verifier = random_b64url(32);
    std::string challenge = pkce_challenge(verifier);
    return {std::move(verifier), std::move(challenge)};
}

namespace {

// A "+" is a space; a broken escape stays as it is, as browsers and most servers treat it. An
// escaped plus ("%2B") is decoded after the pluses, so it stays a plus.
std::string decode_part(std::string_view text) {
    std::string spaced(text);
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return percent_decode(spaced);
}

}  // namespace

std::string form_encode(const Fields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) {
            out += '&';
        }
        out += percent_encode(name, Percent::form) + '=' + percent_encode(value, Percent::form);
    }
    return out;
}

// Splits at "&" and "=" before decoding, so an escaped separator stays inside its value. Order and
// repeated names are kept; the listener takes the first non-empty value.
Fields form_decode(std::string_view query) {
    Fields fields;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos) {
            continue;  // a bare name carries no value
        }
        // Only the first "=" separates: "a=b=c" gives the name "a" and the value "b=c".
        fields.emplace_back(decode_part(pair.substr(0, eq)), decode_part(pair.substr(eq + 1)));
    }
    return fields;
}

std::string join_scopes(const std::vector<std::string>& scopes) {
    std::string out;
    for (const auto& s : scopes) {
        if (!out.empty()) {
            out += ' ';
        }
        out += s;
    }
    return out;
}

std::string redirect_uri_for(std::uint16_t port) {
    return "http://localhost:" + std::to_string(port) + "/callback";
}

// The query response mode puts code and state into the redirect's query string, where
// Handler::do_GET reads them. The "?" can be appended plainly because checked_root refuses an
// authority with a query.
std::string authorization_url(const Settings& settings, const std::string& challenge,
                              const std::string& state, const std::string& redirect_uri) {
    return settings.auth_url() + '?' +
           form_encode({{"client_id", settings.client_id},
                        {"response_type", "code"},
                        {"redirect_uri", redirect_uri},
                        {"response_mode", "query"},
                        {"scope", join_scopes(settings.scopes)},
                        {"code_challenge", challenge},
                        {"code_challenge_method", "S256"},
                        {"state", state}});
}

}  // namespace parvelo::oauth
