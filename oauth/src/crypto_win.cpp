// SPDX-License-Identifier: MIT
#include <windows.h>
// bcrypt.h needs windows.h's types first.
#include <bcrypt.h>

#include <climits>
#include <cstdio>

#include "crypto.h"
#include "oauth/sign_in.h"

namespace parvelo::oauth {
namespace {

// Provides the same three primitives through the Windows BCrypt API. Random bytes come from the
// system's preferred generator without a provider handle, while each hash opens its own provider
// and closes it again on return or throw. BCrypt counts bytes in a ULONG, so both check the size
// before narrowing it. A failed status becomes an Error that names the call and its code.
std::string status_text(const char* call, NTSTATUS status) {
    char text[64];
    // NTSTATUS is signed and failures are negative; cast to unsigned long, -1073741816 prints as
    // 0xc0000008.
    std::snprintf(text, sizeof text, "%s: Status 0x%08lx", call,
                  static_cast<unsigned long>(status));
    return text;
}

// An algorithm provider, closed again when the scope ends.
class Provider {
  public:
    explicit Provider(const wchar_t* algorithm) {
        const NTSTATUS status = BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, 0);
        // A throw from the constructor means the destructor does not run, so a handle that was
        // never opened is not closed.
        if (!BCRYPT_SUCCESS(status)) {
            throw Error("SHA-256 nicht verfügbar (" +
                        status_text("BCryptOpenAlgorithmProvider", status) + ").");
        }
    }
    ~Provider() { BCryptCloseAlgorithmProvider(handle_, 0); }
    // A copy would close the same handle a second time.
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;

    BCRYPT_ALG_HANDLE get() const { return handle_; }

  private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

}  // namespace

void secure_random(std::span<unsigned char> out) {
    // size_t is wider than ULONG on 64-bit Windows: a size of 2^32 + 5 would be cast to 5 and
    // leave the rest of the buffer unfilled.
    if (out.size() > ULONG_MAX) {
        throw Error("Zufallsquelle nicht verfügbar (zu viele Bytes verlangt).");
    }
    // The null algorithm handle is valid only together with the system-preferred flag.
    const NTSTATUS status = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
        throw Error("Zufallsquelle nicht verfügbar (" + status_text("BCryptGenRandom", status) +
                    ").");
    }
}

std::array<unsigned char, 32> sha256(std::string_view data) {
    if (data.size() > ULONG_MAX) {
        throw Error("SHA-256 nicht verfügbar (Eingabe zu groß).");
    }
    const Provider provider(BCRYPT_SHA256_ALGORITHM);
    std::array<unsigned char, 32> digest{};
    // BCryptHash only reads its input; its parameter is not const.
    auto* input = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
    // The null secret of length 0 asks for a plain hash, not an HMAC.
    const NTSTATUS status =
        BCryptHash(provider.get(), nullptr, 0, input, static_cast<ULONG>(data.size()),
                   digest.data(), static_cast<ULONG>(digest.size()));
    if (!BCRYPT_SUCCESS(status)) {
        throw Error("SHA-256 nicht verfügbar (" + status_text("BCryptHash", status) + ").");
    }
    return digest;
}

bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Every byte is looked at, whatever the first difference; volatile keeps the compiler from
    // stopping early.
    volatile unsigned char differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // XOR is 0 only for equal bytes and OR never clears a bit: 'a' against 'c' sets 0x02,
        // which stays whatever follows.
        differ = differ | static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return differ == 0;
}

}  // namespace parvelo::oauth
