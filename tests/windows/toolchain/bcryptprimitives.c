// SPDX-License-Identifier: MIT
// Stand-in for Windows 10's bcryptprimitives.dll, which Wine 8 lacks: libvips's GLib asks it for
// random bytes. For the test Wine prefix only; Windows itself has the real one.
#include <windows.h>

#include <bcrypt.h>

BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T size) {
    while (size > 0) {
        const ULONG chunk = size > 0x40000000 ? 0x40000000 : (ULONG)size;
        if (!BCRYPT_SUCCESS(BCryptGenRandom(NULL, data, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            return FALSE;
        }
        data += chunk;
        size -= chunk;
    }
    return TRUE;
}
