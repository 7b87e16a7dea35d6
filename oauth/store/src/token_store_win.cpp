// SPDX-License-Identifier: MIT
// The protected token store on Windows: the record encrypted with DPAPI for the current user,
// in a file under %LOCALAPPDATA%\Parvelo. The credential store is no option: it refuses blobs
// over 2,560 bytes, and token records are larger.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: dpapi.h needs its types.
#include <dpapi.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/files.h"
#include "base/win_text.h"
#include "oauth/token_store.h"

namespace parvelo::oauth {
namespace {

constexpr const wchar_t* DEFAULT_SLOT = L"token_cache";
constexpr const char* STORE_NAME = "Windows-Datenschutz (DPAPI)";

// Ties the blobs to this program's use; it is no secret, but a blob made for another purpose
// of the same user does not unprotect as a token record.
constexpr char ENTROPY[] = "org.parvelo.TokenCache";

struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct LocalFreer {
    void operator()(BYTE* p) const { LocalFree(p); }
};

class DpapiStore final : public TokenStore {
  public:
    explicit DpapiStore(std::wstring slot) : slot_(std::move(slot)) {}

    std::optional<std::string> load() override {
        const std::wstring file = folder() + L"\\" + slot_ + L".bin";
        const Handle handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (handle.get() == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
                return std::nullopt;
            }
            fail("Token kann nicht gelesen werden", error);
        }
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(handle.get(), &size) || size.QuadPart > 16 * 1024 * 1024) {
            fail("Token kann nicht gelesen werden", GetLastError());
        }
        std::string blob(static_cast<std::size_t>(size.QuadPart), '\0');
        DWORD read = 0;
        if (!blob.empty() && (!ReadFile(handle.get(), blob.data(), static_cast<DWORD>(blob.size()),
                                        &read, nullptr) ||
                              read != blob.size())) {
            fail("Token kann nicht gelesen werden", GetLastError());
        }

        DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
        DATA_BLOB entropy = entropy_blob();
        DATA_BLOB out{};
        // A record of another user or machine cannot be unprotected; it is reported, and the
        // next sign-in replaces the file.
        if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                                &out)) {
            fail("Token lässt sich nicht entschlüsseln", GetLastError());
        }
        const std::unique_ptr<BYTE, LocalFreer> plain(out.pbData);
        std::string record(reinterpret_cast<const char*>(out.pbData), out.cbData);
        SecureZeroMemory(out.pbData, out.cbData);
        return record;
    }

    void save(const std::string& record) override {
        const std::wstring dir = folder();
        if (!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            fail("Ordner für den Token kann nicht angelegt werden", GetLastError());
        }
        std::string copy = record;  // CryptProtectData takes a non-const pointer
        DATA_BLOB in{static_cast<DWORD>(copy.size()), reinterpret_cast<BYTE*>(copy.data())};
        DATA_BLOB entropy = entropy_blob();
        DATA_BLOB out{};
        const BOOL protected_ok =
            CryptProtectData(&in, L"Parvelo: Anmeldung (Token)", &entropy, nullptr, nullptr,
                             CRYPTPROTECT_UI_FORBIDDEN, &out);
        const DWORD protect_error = GetLastError();
        SecureZeroMemory(copy.data(), copy.size());
        if (!protected_ok) {
            fail("Token lässt sich nicht verschlüsseln", protect_error);
        }
        const std::unique_ptr<BYTE, LocalFreer> blob(out.pbData);

        // Written beside the old file and then put in its place, so that a failure leaves the
        // previous record whole.
        try {
            files::ReplacingFile file(std::filesystem::path(dir + L"\\" + slot_ + L".bin"));
            file.write(out.pbData, out.cbData);
            file.commit();
        } catch (const std::runtime_error& e) {
            throw Error(std::string(STORE_NAME) + ": Token kann nicht gespeichert werden (" +
                        e.what() + ")");
        }
    }

    std::string name() const override { return STORE_NAME; }

  private:
    const std::wstring slot_;

    static DATA_BLOB entropy_blob() {
        return DATA_BLOB{static_cast<DWORD>(sizeof ENTROPY - 1),
                         reinterpret_cast<BYTE*>(const_cast<char*>(ENTROPY))};
    }

    // Read on every use: the store contacts nothing when it is made.
    static std::wstring folder() {
        const DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
        if (size == 0) {
            throw Error(std::string(STORE_NAME) +
                        ": %LOCALAPPDATA% ist nicht gesetzt, kein Ort für den Token.");
        }
        std::wstring path(size, L'\0');
        const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", path.data(), size);
        path.resize(length);
        while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) {
            path.pop_back();
        }
        return path + L"\\Parvelo";
    }

    [[noreturn]] void fail(const char* what, DWORD error) const {
        throw Error(std::string(STORE_NAME) + ": " + what + " (%LOCALAPPDATA%\\Parvelo\\" +
                    win::narrow(slot_) + ".bin: " + win::error_message(error) + ")");
    }
};

}  // namespace

std::unique_ptr<TokenStore> make_protected_token_store() {
    return std::make_unique<DpapiStore>(DEFAULT_SLOT);
}

std::unique_ptr<TokenStore> make_protected_token_store(const std::string& slot) {
    return std::make_unique<DpapiStore>(win::widen(slot));
}

}  // namespace parvelo::oauth
