// SPDX-License-Identifier: MIT
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "crypto.h"
#include "oauth/sign_in.h"

namespace parvelo::oauth {

// Wraps OpenSSL as three independent calls that share no state; random bytes count as delivered
// when RAND_bytes returns exactly 1, since its failures are 0 or -1.
void secure_random(std::span<unsigned char> out) {
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
        throw Error("Zufallsquelle nicht verfügbar.");
    }
}

std::array<unsigned char, 32> sha256(std::string_view data) {
    static_assert(SHA256_DIGEST_LENGTH == 32);
    std::array<unsigned char, 32> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
    return digest;
}

bool same_secret(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp takes one length for both inputs, so the sizes must match before it runs.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace parvelo::oauth
