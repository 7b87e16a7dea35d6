#pragma once
// Sign-in: settings, the token cache and the browser authorization.
//
//   acquire_token
//     ├─ cached record still valid ─────────────────────────────► record
//     ├─ refresh_token(client_id, scopes, refresh) ─ stamp, save ► record
//     └─ authorize_interactive
//          listener on 127.0.0.1:5000 ◄── browser redirect /callback?code&state
//          browser ──► AUTH_URL?client_id…code_challenge…state
//          POST TOKEN_URL (code + code_verifier) ─ stamp, save ──► record
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "token_store.h"

namespace oauth {

using json = nlohmann::json;

inline constexpr const char* DEFAULT_AUTHORITY = "https://login.microsoftonline.com/common";
inline constexpr const char* DEFAULT_GRAPH_URL = "https://graph.microsoft.com/v1.0";
inline constexpr std::uint16_t REDIRECT_PORT = 5000;
inline constexpr const char* REDIRECT_URI = "http://localhost:5000/callback";

struct Settings {
    std::string client_id;
    std::vector<std::string> scopes;
    std::string authority = DEFAULT_AUTHORITY;
    std::string graph_url = DEFAULT_GRAPH_URL;

    std::string auth_url() const { return authority + "/oauth2/v2.0/authorize"; }
    std::string token_url() const { return authority + "/oauth2/v2.0/token"; }
};

// Reads config.json; throws with a clear message on every fault.
Settings load_config(const std::filesystem::path& file = "config.json");

// What sign-in needs from the outside: the protected store, the browser, and a hook that the
// window uses to keep painting while the browser's redirect is awaited.
struct SignIn {
    TokenStore* store = nullptr;  // not owned
    std::function<void(const std::string& url)> open_browser;
    std::function<void()> while_waiting;  // may be empty; called every few dozen milliseconds
    std::filesystem::path config_file = "config.json";
    std::filesystem::path plain_cache_file = "token_cache.json";
    std::chrono::milliseconds redirect_timeout = std::chrono::minutes(5);
};

bool token_valid(const std::optional<json>& token);
json acquire_token(const SignIn& sign_in);

}  // namespace oauth
