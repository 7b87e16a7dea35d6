// SPDX-License-Identifier: MIT
#pragma once
// The token targets' shared part: what sign-in does with a fresh token answer, checked step by
// step against an in-memory protected store.
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "oauth/sign_in.h"

namespace parvelo::fuzz {

class MemoryStore final : public parvelo::oauth::TokenStore {
  public:
    std::optional<std::string> record;
    std::optional<std::string> load() override { return record; }
    void save(const std::string& text) override { record = text; }
    std::string name() const override { return "Speicher"; }
};

// A clock reading of 5 March 2024 with a binary fraction, so that sums with whole lifetimes
// below 2^40 are exact and the 60-second margin can be checked to the bit.
inline constexpr double NOW = 1709629447.25;

inline parvelo::oauth::SignIn sign_in_with(MemoryStore& store) {
    parvelo::oauth::SignIn sign_in;
    sign_in.store = &store;
    // Never present: the fuzz runs must not read or remove a real plain cache.
    sign_in.plain_cache_file = "/nonexistent/parvelo-fuzz/token_cache.json";
    sign_in.now = [] { return NOW; };
    return sign_in;
}

// The lifetime that stamping must take from expires_in, or none when it must refuse it.
inline std::optional<double> expected_lifetime(const nlohmann::json& answer) {
    const auto it = answer.find("expires_in");
    if (it == answer.end()) {
        return 3600.0;
    }
    if (it->is_number()) {
        const double value = std::trunc(it->get<double>());
        if (!(std::fabs(it->get<double>()) < 1e12)) {
            return std::nullopt;
        }
        return it->is_number_float() ? value : static_cast<double>(it->get<long long>());
    }
    if (it->is_string()) {
        const std::string& digits = it->get_ref<const std::string&>();
        if (digits.empty() || digits.size() > 12 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        return std::stod(digits);
    }
    return std::nullopt;
}

// Stamping, saving and loading again, as acquire_token does with a fresh answer.
inline void check_stamp_and_save(const nlohmann::json& answer) {
    nlohmann::json stamped = answer;
    const auto lifetime = expected_lifetime(answer);
    try {
        parvelo::oauth::stamp(stamped, NOW);
    } catch (const parvelo::oauth::Error& e) {
        check(!lifetime, "stamping refused a usable expires_in", answer.dump());
        check(is_one_line(e.what()), "stamping message spans lines", e.what());
        return;
    }
    check(lifetime.has_value(), "stamping took an unusable expires_in", answer.dump());
    check(stamped["expires_at"] == NOW + *lifetime, "expires_at is not now plus the lifetime",
          stamped.dump());
    nlohmann::json rest = stamped;
    rest.erase("expires_at");
    nlohmann::json before = answer;
    before.erase("expires_at");
    check(rest == before, "stamping changed another member");
    check(parvelo::oauth::token_valid(stamped, NOW) == (*lifetime > 60),
          "a fresh record's validity does not follow its lifetime", stamped.dump());

    MemoryStore store;
    const parvelo::oauth::SignIn sign_in = sign_in_with(store);
    parvelo::oauth::save_token(sign_in, stamped);
    const auto loaded = parvelo::oauth::load_token(sign_in);
    check(loaded == stamped, "the saved record loads back differently", store.record.value());
}

}  // namespace parvelo::fuzz
