// SPDX-License-Identifier: MIT
#pragma once
// UTF-8 <-> UTF-16 at the edge of the Win32 API, and readable error texts. The ANSI code page is
// never used, so umlauts in paths and texts survive.
#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace parvelo::win {

inline std::wstring widen(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) {
        throw std::runtime_error("Text ist kein gültiges UTF-8");
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), size);
    return wide;
}

inline std::string narrow(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size,
                        nullptr, nullptr);
    return utf8;
}

// The system's own text for an error code (a Win32 error or an HRESULT), in the user's language,
// without the line break and the full stop it ends in; empty when the system has none. Formatted
// wide and converted, since the narrow FormatMessageA (which mingw's std::error_code::message()
// uses) gives the ANSI code page, and a German "Ungültiger Name" would reach the UTF-8 log
// garbled.
inline std::string system_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 ? std::wstring(buffer, length) : std::wstring();
    if (buffer != nullptr) {
        LocalFree(buffer);
    }
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.')) {
        text.pop_back();
    }
    return narrow(text);
}

// The system's text for an error code with the code in hex: "Zugriff verweigert (0x00000005)".
inline std::string error_message(DWORD code) {
    const std::string text = system_text(code);
    char hex[16];
    snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    return text.empty() ? std::string("Fehler ") + hex : text + " (" + hex + ")";
}

}  // namespace parvelo::win
