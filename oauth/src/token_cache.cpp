// SPDX-License-Identifier: MIT
// The token cache and acquire_token, the single entry point of sign-in.
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/system_text.h"
#include "base/utf8.h"
#include "internal.h"
#include "oauth/sign_in.h"

namespace parvelo::oauth {

using json = nlohmann::json;
namespace {

constexpr long long DEFAULT_LIFETIME = 3600;
// Larger lifetimes cannot be real and would lose precision as a double.
constexpr double MAX_LIFETIME = 1e12;

TokenStore& store_of(const SignIn& sign_in) {
    if (!sign_in.store) {
        throw Error("Kein Tokenspeicher angegeben.");
    }
    return *sign_in.store;
}

double now_of(const SignIn& sign_in) {
    return sign_in.now ? sign_in.now() : system_now();
}

// Parse errors are not passed on: their text quotes the input, which holds tokens.
json parse_record(const std::string& text, const std::string& source) {
    json record = json::parse(text, nullptr, false);
    if (record.is_discarded()) {
        throw Error(source + ": gespeicherter Token ist kein gültiges JSON.");
    }
    if (!record.is_object()) {
        throw Error(source + ": gespeicherter Token ist kein JSON-Objekt.");
    }
    return record;
}

long long lifetime(const json& token) {
    const auto it = token.find("expires_in");
    if (it == token.end()) {
        return DEFAULT_LIFETIME;
    }
    const std::string bad = "Token-Antwort: expires_in ist keine gültige Sekundenzahl.";
    if (it->is_number()) {
        const double value = it->get<double>();
        if (!(std::fabs(value) < MAX_LIFETIME)) {
            throw Error(bad);
        }
        return it->is_number_float() ? static_cast<long long>(std::trunc(value))
                                     : it->get<long long>();
    }
    if (it->is_string()) {
        const std::string& text = it->get_ref<const std::string&>();
        if (text.empty() || text.size() > 12 ||
            text.find_first_not_of("0123456789") != std::string::npos) {
            throw Error(bad);
        }
        return std::stoll(text);
    }
    throw Error(bad);
}

// What a record was issued for: a token goes only to the services it was issued for, so that a
// config.json naming others (planted in a download folder, say) never gets it.
json issued_for(const Settings& settings) {
    return {{"authority", settings.authority},
            {"client_id", settings.client_id},
            {"graph_url", settings.graph_url}};
}

// A record without the member was written before records remembered it; it is taken as
// issued for the public cloud's default endpoints, with whichever client id.
bool issued_for_these(const json& record, const Settings& settings) {
    const auto bound = record.find("issued_for");
    if (bound == record.end()) {
        return settings.authority == DEFAULT_AUTHORITY && settings.graph_url == DEFAULT_GRAPH_URL;
    }
    return *bound == issued_for(settings);
}

// The endpoint's fresh answer as the cache keeps it, saved.
json keep(const SignIn& sign_in, const Settings& settings, json fresh) {
    stamp(fresh, now_of(sign_in));
    fresh["issued_for"] = issued_for(settings);
    save_token(sign_in, fresh);
    return fresh;
}

// A fresh record from the cached one's refresh token, saved; none when it has no refresh token.
std::optional<json> refreshed(const SignIn& sign_in, const Settings& settings, const json& cached) {
    const auto refresh = cached.find("refresh_token");
    if (refresh == cached.end()) {
        return std::nullopt;
    }
    if (!refresh->is_string()) {
        throw Error("Token-Cache: refresh_token ist kein Text.");
    }
    return keep(sign_in, settings,
                refresh_token(settings, refresh->get<std::string>(), sign_in.while_waiting));
}

// On standard output as before, and in the activity log, which is what a desktop start shows.
void report_refresh_failure(const SignIn& sign_in, const std::exception& e) {
    const std::string line = std::string("Refresh fehlgeschlagen: ") + e.what();
    std::cout << line << std::endl;
    if (sign_in.log) {
        sign_in.log(line);
    }
}

// The service refused the cached record's refresh token (the user revoked the app's access, or
// changed the password): nothing in the record is good any more. It is forgotten, so that the
// browser sign-in follows now and at every later action until one succeeds, as at the first
// start.
void forget_refused(const SignIn& sign_in) {
    try {
        save_token(sign_in, json::object());
    } catch (const std::exception&) {
        // The browser sign-in that follows replaces the record anyway.
    }
    if (sign_in.log) {
        sign_in.log(
            "Die gespeicherte Anmeldung nimmt der Anmeldedienst nicht mehr an (Zugriff widerrufen "
            "oder Kennwort geändert?): sie ist vergessen, die Anmeldung im Browser folgt.");
    }
}

}  // namespace

double system_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void stamp(json& token, double now) {
    if (!token.is_object()) {
        throw Error("Token-Antwort ist kein JSON-Objekt.");
    }
    token["expires_at"] = now + static_cast<double>(lifetime(token));
}

bool token_valid(const std::optional<json>& token) {
    return token_valid(token, system_now());
}

bool token_valid(const std::optional<json>& token, double now) {
    if (!token || !token->is_object() || token->empty()) {
        return false;
    }
    const auto expires_at = token->find("expires_at");
    if (expires_at == token->end()) {
        return false;
    }
    if (!expires_at->is_number()) {
        throw Error("Token-Cache: expires_at ist keine Zahl.");
    }
    // A minute of margin, so that a token does not expire between this test and its use.
    return now < expires_at->get<double>() - 60.0;
}

void save_token(const SignIn& sign_in, const json& token) {
    std::string text;
    try {
        text = token.dump();
    } catch (const json::exception&) {
        throw Error("Token-Antwort lässt sich nicht speichern (kein gültiges UTF-8).");
    }
    store_of(sign_in).save(text);
    // The plain file holds a token in the clear; once the protected store has a record it is
    // no longer needed. A failed removal must not fail a sign-in that has succeeded.
    std::error_code ignored;
    std::filesystem::remove(sign_in.plain_cache_file, ignored);
}

std::optional<json> load_token(const SignIn& sign_in) {
    TokenStore& store = store_of(sign_in);
    if (const auto text = store.load()) {
        return parse_record(*text, store.name());
    }
    const std::filesystem::path& plain = sign_in.plain_cache_file;
    const std::string name = to_utf8(plain.filename());
    std::error_code error;
    if (!std::filesystem::exists(plain, error)) {
        if (error) {
            throw Error(name + " kann nicht gelesen werden (" + system_text(error) + ").");
        }
        return std::nullopt;
    }
    std::ifstream in(plain, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in || in.bad()) {
        throw Error(name + " kann nicht gelesen werden.");
    }
    return parse_record(text.str(), name);
}

json refresh_token(const Settings& settings, const std::string& refresh,
                   const std::function<void()>& tick) {
    return post_token_form(settings.token_url(),
                           {{"client_id", settings.client_id},
                            {"grant_type", "refresh_token"},
                            {"refresh_token", refresh},
                            {"scope", join_scopes(settings.scopes)}},
                           tick);
}

json acquire_token(const SignIn& sign_in) {
    return acquire_token(sign_in, load_config(sign_in.config_file, sign_in.built_in_client_id));
}

json acquire_token(const SignIn& sign_in, const Settings& settings) {
    const std::optional<json> cached = load_token(sign_in);

    if (cached && !cached->empty() && issued_for_these(*cached, settings)) {
        if (token_valid(cached, now_of(sign_in))) {
            return *cached;
        }
        try {
            if (auto fresh = refreshed(sign_in, settings, *cached)) {
                return *fresh;
            }
        } catch (const Refused& e) {
            report_refresh_failure(sign_in, e);
            forget_refused(sign_in);
        } catch (const std::exception& e) {
            report_refresh_failure(sign_in, e);
        }
    }

    return keep(sign_in, settings, authorize_interactive(settings, sign_in));
}

std::optional<std::string> renew_access_token(const SignIn& sign_in, const Settings& settings) {
    try {
        std::optional<json> cached = load_token(sign_in);
        if (!cached || cached->empty() || !issued_for_these(*cached, settings)) {
            return std::nullopt;
        }
        // The drive refused the access token: it is not offered again, whatever its expiry says,
        // so that the next action refreshes or signs in instead of failing until it runs out.
        cached->erase("access_token");
        cached->erase("expires_at");
        save_token(sign_in, *cached);
        const std::optional<json> fresh = refreshed(sign_in, settings, *cached);
        if (!fresh) {
            return std::nullopt;
        }
        return access_token_of(*fresh);
    } catch (const Refused& e) {
        report_refresh_failure(sign_in, e);
        forget_refused(sign_in);
    } catch (const std::exception& e) {
        report_refresh_failure(sign_in, e);
        return std::nullopt;
    }
    // Outside the handlers above, so that a failure of the browser sign-in reaches the action.
    return access_token_of(keep(sign_in, settings, authorize_interactive(settings, sign_in)));
}

}  // namespace parvelo::oauth
