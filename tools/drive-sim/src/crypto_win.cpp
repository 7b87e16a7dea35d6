// SPDX-License-Identifier: MIT
// SHA-256 and random bytes from Windows's CNG (bcrypt).
#include <windows.h>
// bcrypt.h needs windows.h's types first.
#include <bcrypt.h>

#include <array>
#include <climits>
#include <stdexcept>

#include "drive_sim/encoding.h"

namespace parvelo::drive_sim {

std::string sha256(std::string_view bytes) {
    // BCryptHash takes a 32-bit length. Without this check, the cast below would shorten a larger
    // size and only part of the input would be hashed.
    if (bytes.size() > ULONG_MAX) {
        throw std::runtime_error("SHA-256 failed: input too large");
    }
    BCRYPT_ALG_HANDLE provider = nullptr;
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        throw std::runtime_error("SHA-256 failed: no provider");
    }
    // BCryptHash wants the exact digest length, which is 32 bytes for SHA-256.
    std::array<unsigned char, 32> digest{};
    // BCryptHash only reads its input; its parameter is not const.
    auto* input = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
    // The status is kept and tested only after the provider is closed, so that the throw below
    // does not leak the handle.
    const NTSTATUS status =
        BCryptHash(provider, nullptr, 0, input, static_cast<ULONG>(bytes.size()), digest.data(),
                   static_cast<ULONG>(digest.size()));
    BCryptCloseAlgorithmProvider(provider, 0);
    if (!BCRYPT_SUCCESS(status)) {
        throw std::runtime_error("SHA-256 failed");
    }
    return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

std::string random_bytes(std::size_t count) {
    // The length is a 32-bit ULONG here too; a larger count would leave the end of the buffer as
    // zeros.
    if (count > ULONG_MAX) {
        throw std::runtime_error("no random bytes available: too many asked for");
    }
    std::string buffer(count, '\0');
    // A null algorithm handle is allowed only together with the flag for the system's preferred
    // generator.
    const NTSTATUS status =
        BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(buffer.data()), static_cast<ULONG>(count),
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
        throw std::runtime_error("no random bytes available");
    }
    return buffer;
}

}  // namespace parvelo::drive_sim
