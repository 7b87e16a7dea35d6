// SPDX-License-Identifier: MIT
#pragma once
// Sign-in: settings, the token cache and the browser authorization.
//
//   acquire_token
//     ├─ cached record still valid ─────────────────────────────► record
//     ├─ refresh_token(settings, refresh) ─────────── stamp, save ► record
//     └─ authorize_interactive
//          listener on 127.0.0.1:5000 (or a free port) ◄── browser redirect /callback?code&state
//          browser ──► AUTH_URL?client_id…code_challenge…state
//          POST TOKEN_URL (code + code_verifier) ─ stamp, save ──► record
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "oauth/error.h"
#include "oauth/token_store.h"

namespace parvelo::oauth {

inline constexpr const char* DEFAULT_AUTHORITY = "https://login.microsoftonline.com/common";
// The drive's service root when config.json names none.
inline constexpr const char* DEFAULT_GRAPH_URL = "https://graph.microsoft.com/v1.0";
// The redirect URI as registered, and the port the listener takes first.
inline constexpr std::uint16_t REDIRECT_PORT = 5000;
inline constexpr const char* REDIRECT_URI = "http://localhost:5000/callback";
// The redirect URI to the listener on `port`; the identity platform takes it for REDIRECT_URI.
std::string redirect_uri_for(std::uint16_t port);

// The application (client) id that the build names (the CMake option PARVELO_CLIENT_ID), or
// empty text when it names none. A client_id in config.json wins over it.
std::string built_in_client_id();
// The scopes that the built-in registration is set up for, used when config.json names none:
// offline_access makes the identity platform issue a refresh token, without which the browser
// sign-in would come back every hour.
inline const std::vector<std::string> REGISTERED_SCOPES = {"Files.ReadWrite", "offline_access"};

struct Settings {
    std::string client_id;
    std::vector<std::string> scopes;
    std::string authority = DEFAULT_AUTHORITY;
    // The drive's service root: the one host besides the authority that gets a token.
    std::string graph_url = DEFAULT_GRAPH_URL;

    std::string auth_url() const { return authority + "/oauth2/v2.0/authorize"; }
    std::string token_url() const { return authority + "/oauth2/v2.0/token"; }
};

// Reads config.json; throws with a clear message on every fault. With a built-in client id
// (`built_in`, not empty) the file may be missing or name no client_id: that id is then used,
// and REGISTERED_SCOPES where the file names no scopes.
Settings load_config(const std::filesystem::path& file = "config.json",
                     const std::string& built_in = built_in_client_id());
// The settings from the text of such a file; `name` is the file name that messages give.
Settings parse_config(const std::string& text, const std::string& name = "config.json",
                      const std::string& built_in = built_in_client_id());

// What sign-in needs from the outside: the protected store, the browser, and a hook that the
// window uses to keep painting while the browser's redirect is awaited.
struct SignIn {
    TokenStore* store = nullptr;  // not owned
    std::function<void(const std::string& url)> open_browser;
    std::function<void()> while_waiting;  // may be empty; called every few dozen milliseconds
    // Also gets the notice that asks the user to sign in in the browser (may be empty).
    std::function<void(const std::string&)> notice;
    // The activity log: what the sign-in tells the user besides the notice (may be empty).
    std::function<void(const std::string&)> log;
    std::filesystem::path config_file = "config.json";
    std::string built_in_client_id = oauth::built_in_client_id();  // see load_config
    std::filesystem::path plain_cache_file = "token_cache.json";
    std::chrono::milliseconds redirect_timeout = std::chrono::minutes(5);
    std::function<double()> now;  // seconds since the epoch; empty means the system clock
};

// Seconds since the Unix epoch, with fraction.
double system_now();

bool token_valid(const std::optional<nlohmann::json>& token);
bool token_valid(const std::optional<nlohmann::json>& token, double now);
// Reads config.json, then as below.
nlohmann::json acquire_token(const SignIn& sign_in);
// A cached record is used (returned while valid, else refreshed) only when it was issued for
// these settings' authority, client id and drive; otherwise the browser sign-in runs and its
// record replaces the cached one. Every record saved remembers, in "issued_for", what it was
// issued for. A failed refresh writes "Refresh fehlgeschlagen: …" to standard output and the
// log; one that the service refused also forgets the record before the browser sign-in.
nlohmann::json acquire_token(const SignIn& sign_in, const Settings& settings);
// For an access token that the drive refused: drops it from the cached record (issued for these
// settings), refreshes with the record's refresh token and returns the new access token. None
// when there is no such record or refresh token, or the refresh fails for a reason that may
// pass (no connection, the service disturbed). Where the service refuses the refresh token (it
// was revoked), the record is forgotten and the browser sign-in runs as at the first start; its
// failure is thrown. Every failed refresh writes "Refresh fehlgeschlagen: …", as acquire_token
// does.
std::optional<std::string> renew_access_token(const SignIn& sign_in, const Settings& settings);
// The record's access_token; throws Error when it has none that could be sent.
std::string access_token_of(const nlohmann::json& token);

// The building blocks of acquire_token, for callers and tests that need one step alone.

// Sets expires_at from expires_in (absent: 3600; fractions cut off; a digit string accepted).
void stamp(nlohmann::json& token, double now);
// Stores the record in the protected store, then removes a plain token_cache.json.
void save_token(const SignIn& sign_in, const nlohmann::json& token);
// The protected store's record, else the plain token_cache.json's, else none.
std::optional<nlohmann::json> load_token(const SignIn& sign_in);
// The token endpoint's answer to a refresh, not yet stamped.
// `tick` as SignIn::while_waiting, called while the request is under way.
nlohmann::json refresh_token(const Settings& settings, const std::string& refresh,
                             const std::function<void()>& tick = {});
// The browser sign-in with PKCE; the token endpoint's answer, not yet stamped.
nlohmann::json authorize_interactive(const Settings& settings, const SignIn& sign_in);

// What the token requests make of the endpoint's answer, its status and its body: the object,
// or an Error with the endpoint's error and description on one line.
nlohmann::json read_token_answer(long status, const std::string& body);
struct Redirect;
// The failure of a sign-in that the user refused in the browser, with the identity platform's
// error and description, on one line.
std::string refusal_message(const Redirect& redirect);

// Encoding helpers of the authorization request and the token requests.
using Fields = std::vector<std::pair<std::string, std::string>>;
std::string b64url(std::string_view data);  // Base64url without trailing "="
std::string random_b64url(std::size_t bytes);
std::string pkce_challenge(std::string_view verifier);  // b64url(SHA-256(verifier))
std::pair<std::string, std::string> pkce_pair();        // (verifier, challenge)
std::string form_encode(const Fields& fields);          // application/x-www-form-urlencoded
Fields form_decode(std::string_view query);             // its inverse, for the redirect
std::string authorization_url(const Settings& settings, const std::string& challenge,
                              const std::string& state, const std::string& redirect_uri);

}  // namespace parvelo::oauth
