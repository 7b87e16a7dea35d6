// SPDX-License-Identifier: MIT
// The sign-in side: authorization codes bound to a PKCE challenge, access tokens
// with a lifetime and refresh tokens. Not thread-safe; the server holds one lock.
//
//   browser --GET authorize--> sim --302 redirect_uri?code&state--> app listener
//   app --POST token (code, code_verifier)--> sim --{access_token, refresh_token?}
//   app --GET /v1.0/... Authorization: Bearer--> sim
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>

namespace parvelo::drive_sim {

struct AuthorizationRequest {
    std::string client_id;
    std::string redirect_uri;
    std::string scope;
    std::string code_challenge;  // empty when none was sent
    std::string challenge_method;
    std::string state;
    bool has_state = false;
    bool fragment = false;  // response_mode=fragment
};

// The identity platform's error answer: status 400 and its JSON body.
struct TokenError {
    std::string error;
    std::string description;
};

class Auth {
  public:
    explicit Auth(int token_lifetime) : token_lifetime_(token_lifetime) {}

    // A fresh single-use code for an accepted authorization request.
    std::string issue_code(const AuthorizationRequest& request);

    // The token endpoint: `form` holds the decoded fields of the POST body.
    // Returns the success body, or the error to answer with status 400.
    struct TokenResult {
        std::optional<nlohmann::ordered_json> body;
        TokenError error;
    };
    TokenResult token(const std::map<std::string, std::string>& form,
                      const std::optional<std::string>& required_client);

    enum class TokenCheck { valid, missing, unknown, expired };
    TokenCheck check_access_token(const std::string& token) const;

    // Every access token issued so far expires now.
    void expire_access_tokens();
    void clear();
    void set_token_lifetime(int seconds) { token_lifetime_ = seconds; }

    nlohmann::json to_json() const;
    void load(const nlohmann::json& doc);  // throws std::runtime_error
    bool take_dirty();

  private:
    struct Code {
        AuthorizationRequest request;
        double expires_at = 0;
    };
    struct Grant {
        std::string client_id;
        std::string scope;
    };

    nlohmann::ordered_json issue_tokens(const Grant& grant, const std::string& scope);

    int token_lifetime_;
    std::map<std::string, Code> codes_;
    std::map<std::string, double> access_tokens_;  // token -> expiry
    std::map<std::string, Grant> refresh_tokens_;
    bool dirty_ = false;
};

// True when the space-separated scope list holds `wanted`.
bool has_scope(const std::string& scopes, const std::string& wanted);

}  // namespace parvelo::drive_sim
