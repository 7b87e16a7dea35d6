// SPDX-License-Identifier: MIT
// SHA-256 and random bytes from OpenSSL.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include "drive_sim/encoding.h"

namespace parvelo::drive_sim {

std::string sha256(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // EVP_Digest returns 1 on success. The buffer has room for the longest digest, and `length` is
    // set to the 32 bytes that SHA-256 fills.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
        1) {
        throw std::runtime_error("SHA-256 failed");
    }
    // The digest is raw and may hold zero bytes, so its length is passed along.
    return {reinterpret_cast<const char*>(digest.data()), length};
}

std::string random_bytes(std::size_t count) {
    std::string buffer(count, '\0');
    // On failure the buffer must not get out, as it could still hold its zeros.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(buffer.data()), static_cast<int>(count)) != 1) {
        throw std::runtime_error("no random bytes available");
    }
    return buffer;
}

}  // namespace parvelo::drive_sim
