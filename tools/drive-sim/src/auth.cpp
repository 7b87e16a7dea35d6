// SPDX-License-Identifier: MIT
#include "auth.h"

#include "drive_sim/encoding.h"

#include <sstream>
#include <stdexcept>

namespace parvelo::drive_sim {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The identity platform keeps codes for about ten minutes.
constexpr double kCodeLifetime = 600;

// A field that is absent and one sent with an empty value both give none, so token() has a single
// case to answer as missing.
std::optional<std::string> field(const std::map<std::string, std::string>& form,
                                 const std::string& name) {
    const auto it = form.find(name);
    if (it == form.end() || it->second.empty()) {
        return std::nullopt;
    }
    return it->second;
}

TokenError missing(const std::string& name) {
    return {"invalid_request",
            "AADSTS900144: The request body must contain the following parameter: '" + name + "'."};
}

}  // namespace

// Splits on whitespace and compares whole words: "offline_access" is found in "openid
// offline_access" but not in "offline_access2". An empty list holds nothing.
bool has_scope(const std::string& scopes, const std::string& wanted) {
    std::istringstream in(scopes);
    std::string scope;
    while (in >> scope) {
        if (scope == wanted) {
            return true;
        }
    }
    return false;
}

// The whole request is stored with the code, because token() later compares the client,
// redirect_uri and challenge with it. dirty_ stays as it is, since to_json() leaves codes out and
// a pending sign-in does not outlive the process.
std::string Auth::issue_code(const AuthorizationRequest& request) {
    std::string code = random_token(32);
    codes_[code] = Code{request, now_seconds() + kCodeLifetime};
    return code;
}

// `scope` goes into the answer, while `grant` decides about the refresh token and is stored with
// it. A refresh that asks for a narrower scope therefore still gets a new refresh token that
// carries the full grant.
ordered_json Auth::issue_tokens(const Grant& grant, const std::string& scope) {
    dirty_ = true;
    const std::string access = random_token(32);
    // Stored as an absolute moment: issued at 1000 with a lifetime of 3600, the token expires at
    // 4600. A later set_token_lifetime() changes only tokens issued after it.
    access_tokens_[access] = now_seconds() + token_lifetime_;
    ordered_json body;
    body["token_type"] = "Bearer";
    body["scope"] = scope;
    body["expires_in"] = token_lifetime_;
    body["ext_expires_in"] = token_lifetime_;
    body["access_token"] = access;
    // As the identity platform does: a refresh token only for offline_access.
    if (has_scope(grant.scope, "offline_access")) {
        const std::string refresh = random_token(48);
        // Added beside the earlier ones; the token used for a refresh stays in the map and can be
        // used again.
        refresh_tokens_[refresh] = grant;
        body["refresh_token"] = refresh;
    }
    return body;
}

// The first check that fails decides the error, so their order is part of the behaviour. A request
// refused before the code is looked up, for instance for a missing client_id, does not use the
// code up.
Auth::TokenResult Auth::token(const std::map<std::string, std::string>& form,
                              const std::optional<std::string>& required_client) {
    const auto grant_type = field(form, "grant_type");
    if (!grant_type) {
        return {std::nullopt, missing("grant_type")};
    }
    if (*grant_type != "authorization_code" && *grant_type != "refresh_token") {
        return {std::nullopt,
                {"unsupported_grant_type",
                 "AADSTS70003: The app requested an unsupported grant "
                 "type '" +
                     *grant_type + "'."}};
    }
    const auto client_id = field(form, "client_id");
    if (!client_id) {
        return {std::nullopt, missing("client_id")};
    }
    if (required_client && *client_id != *required_client) {
        return {std::nullopt,
                {"unauthorized_client", "AADSTS700016: Application with identifier '" + *client_id +
                                            "' was not found in the directory."}};
    }

    if (*grant_type == "authorization_code") {
        const auto code = field(form, "code");
        if (!code) {
            return {std::nullopt, missing("code")};
        }
        const auto it = codes_.find(*code);
        if (it == codes_.end()) {
            return {std::nullopt,
                    {"invalid_grant",
                     "AADSTS54005: OAuth2 Authorization code was already "
                     "redeemed or is not valid."}};
        }
        // Any redemption attempt uses the code up, so a wrong verifier cannot be retried.
        const Code entry = it->second;
        // The entry was copied first because erasing ends the life of the stored one; `request`
        // below refers to that copy.
        codes_.erase(it);
        const AuthorizationRequest& request = entry.request;
        // The moment of expiry itself already counts as expired, as in check_access_token().
        if (now_seconds() >= entry.expires_at) {
            return {std::nullopt,
                    {"invalid_grant",
                     "AADSTS70008: The provided authorization "
                     "code or refresh token has expired."}};
        }
        if (*client_id != request.client_id) {
            return {std::nullopt,
                    {"invalid_grant", "AADSTS70000: The code was issued to another client."}};
        }
        // A missing field is compared as an empty string, so it matches only a request that was
        // stored without a redirect_uri.
        if (field(form, "redirect_uri").value_or("") != request.redirect_uri) {
            return {std::nullopt,
                    {"invalid_grant",
                     "AADSTS70000: The redirect_uri does not match the one of "
                     "the authorization request."}};
        }
        // The verifier is required only when the authorization request brought a challenge;
        // otherwise the field is not looked at.
        if (!request.code_challenge.empty()) {
            const auto verifier = field(form, "code_verifier");
            // For S256 the challenge is the Base64url text of the verifier's raw SHA-256 digest,
            // so the same steps are repeated here. With any other method the verifier must equal
            // the challenge as it stands.
            const std::string expected = !verifier ? std::string()
                                         : request.challenge_method == "S256"
                                             ? base64url(sha256(*verifier))
                                             : *verifier;
            if (!verifier || expected != request.code_challenge) {
                return {std::nullopt,
                        {"invalid_grant",
                         "AADSTS50148: The code_verifier does not match the "
                         "code_challenge supplied in the authorization request "
                         "for PKCE."}};
            }
        }
        const Grant grant{request.client_id, request.scope};
        return {issue_tokens(grant, request.scope), {}};
    }

    const auto refresh = field(form, "refresh_token");
    if (!refresh) {
        return {std::nullopt, missing("refresh_token")};
    }
    const auto it = refresh_tokens_.find(*refresh);
    if (it == refresh_tokens_.end()) {
        return {std::nullopt,
                {"invalid_grant", "AADSTS70000: The provided refresh token is not valid."}};
    }
    if (it->second.client_id != *client_id) {
        return {std::nullopt,
                {"invalid_grant", "AADSTS70000: The refresh token was issued to another client."}};
    }
    const Grant grant = it->second;
    // Without a scope field the answer repeats the granted scope.
    return {issue_tokens(grant, field(form, "scope").value_or(grant.scope)), {}};
}

// Tells apart a request without a token, a token that was never issued or has been cleared, and
// one that is known but too old. Expired tokens stay in the map, which is what keeps the last two
// cases distinct.
Auth::TokenCheck Auth::check_access_token(const std::string& token) const {
    if (token.empty()) {
        return TokenCheck::missing;
    }
    const auto it = access_tokens_.find(token);
    if (it == access_tokens_.end()) {
        return TokenCheck::unknown;
    }
    return now_seconds() < it->second ? TokenCheck::valid : TokenCheck::expired;
}

// Taking the smaller value keeps tokens that ran out earlier at their own time: at 1000, expiries
// of 500 and 4600 become 500 and 1000. Since a token is valid only strictly before its expiry,
// 1000 is already too late.
void Auth::expire_access_tokens() {
    const double now = now_seconds();
    for (auto& [token, expiry] : access_tokens_) {
        expiry = std::min(expiry, now);
    }
    dirty_ = true;
}

void Auth::clear() {
    codes_.clear();
    access_tokens_.clear();
    refresh_tokens_.clear();
    dirty_ = true;
}

// Reading the flag also resets it, so a caller that gets true has to save then; a second call
// gives false until something changes again.
bool Auth::take_dirty() {
    const bool was = dirty_;
    dirty_ = false;
    return was;
}

// Holds only access tokens with their expiry and refresh tokens with their grant. Keep the keys in
// step with load(), which requires each of them.
json Auth::to_json() const {
    json refresh = json::object();
    for (const auto& [token, grant] : refresh_tokens_) {
        refresh[token] = {{"client_id", grant.client_id}, {"scope", grant.scope}};
    }
    return {{"access_tokens", access_tokens_}, {"refresh_tokens", std::move(refresh)}};
}

// Both maps are read into locals and moved in at the end, so a document that fails halfway leaves
// the current tokens as they were. Pending codes and dirty_ are not touched.
void Auth::load(const json& doc) {
    try {
        auto access = doc.at("access_tokens").get<std::map<std::string, double>>();
        std::map<std::string, Grant> refresh;
        for (const auto& [token, grant] : doc.at("refresh_tokens").items()) {
            refresh[token] = Grant{grant.at("client_id").get<std::string>(),
                                   grant.at("scope").get<std::string>()};
        }
        access_tokens_ = std::move(access);
        refresh_tokens_ = std::move(refresh);
    } catch (const json::exception& e) {
        throw std::runtime_error(std::string("tokens: ") + e.what());
    }
}

}  // namespace parvelo::drive_sim
