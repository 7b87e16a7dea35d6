// SPDX-License-Identifier: MIT
#pragma once
// The few cryptographic primitives the sign-in needs, from the platform's own library: OpenSSL
// on Linux (crypto_openssl.cpp), BCrypt on Windows (crypto_win.cpp).
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace parvelo::oauth {

// Fills `out` from the system's cryptographically secure random source; throws Error when it
// is not available.
void secure_random(std::span<unsigned char> out);

// The SHA-256 digest of `data`.
std::array<unsigned char, 32> sha256(std::string_view data);

// Compares two secrets in time that depends on their length only.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace parvelo::oauth
