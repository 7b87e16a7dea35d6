// SPDX-License-Identifier: MIT
// The OneDrive folders on Windows: the sync client's variables, read wide, and its accounts under
// HKCU\Software\Microsoft\OneDrive\Accounts (Personal, Business1, …: UserFolder, UserEmail,
// DisplayName).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "base/onedrive_accounts.h"
#include "base/win_text.h"

namespace parvelo {

namespace {

// Collects the OneDrive folders from the process's environment and from the user's registry into
// one OneDriveFacts. The variables are read first, so they are returned even when the accounts key
// cannot be opened. After that, each subkey that opens and has a folder becomes a client entry, in
// the order of the enumeration. A variable or value that cannot be read becomes an empty string,
// not an error.
std::wstring variable(const wchar_t* name) {
    std::wstring value(32767, L'\0');
    const DWORD length =
        GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    // On success the length excludes the terminator. An unset variable gives 0, and a buffer too
    // small gives the size needed, which is not below the buffer's; both end as an empty string.
    value.resize(length < value.size() ? length : 0);
    return value;
}

std::wstring text_value(HKEY key, const wchar_t* name) {
    DWORD size = 0;
    // The first call only asks for the size, which is in bytes and includes the terminator: five
    // characters take 12 bytes, so the buffer gets 6 wide characters.
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS ||
        size < sizeof(wchar_t)) {
        return {};
    }
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, value.data(), &size) !=
        ERROR_SUCCESS) {
        return {};
    }
    // Cuts the terminator off again, which would otherwise stay in the string as a character.
    value.resize(wcsnlen(value.c_str(), value.size()));
    return value;
}

}  // namespace

OneDriveFacts read_onedrive_facts() {
    OneDriveFacts facts;
    facts.variable = variable(L"OneDrive");
    facts.consumer = variable(L"OneDriveConsumer");
    facts.commercial = variable(L"OneDriveCommercial");

    HKEY accounts = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\OneDrive\\Accounts", 0, KEY_READ,
                      &accounts) != ERROR_SUCCESS) {
        return facts;
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        // The call overwrites length with the name's own, so it is set anew in each round. Key
        // names have at most 255 characters, which leaves room for the terminator.
        DWORD length = 256;
        if (RegEnumKeyExW(accounts, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        HKEY account = nullptr;
        if (RegOpenKeyExW(accounts, name, 0, KEY_READ, &account) != ERROR_SUCCESS) {
            continue;
        }
        OneDriveFacts::Client client;
        client.key = win::narrow(name);
        client.folder = text_value(account, L"UserFolder");
        client.email = win::narrow(text_value(account, L"UserEmail"));
        client.display_name = win::narrow(text_value(account, L"DisplayName"));
        RegCloseKey(account);
        if (!client.folder.empty()) {
            facts.client.push_back(std::move(client));
        }
    }
    RegCloseKey(accounts);
    return facts;
}

}  // namespace parvelo
