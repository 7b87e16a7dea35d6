// SPDX-License-Identifier: MIT
// Starts a program with CreateProcessW, not through the shell, and does not wait for it. The
// program is found by CreateProcess's own search (the program's folder, the system folders,
// PATH), and where that finds nothing, by its "App Paths" registration as the shell finds it
// (Outlook registers itself only there); every argument is quoted so that it arrives whole.
#include <windows.h>

#include <stdexcept>

#include "base/win_text.h"
#include "mail/mail.h"
#include "mail/windows_command_line.h"

namespace parvelo::mail {
namespace {

// The file that HKCU's, then HKLM's "App Paths" key names for a bare program name; empty when
// neither has one.
std::wstring registered_path(const std::wstring& program) {
    if (program.find_first_of(L"\\/:") != std::wstring::npos) {
        return {};
    }
    const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + program;
    for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        DWORD size = 0;
        // The key's default value; a REG_EXPAND_SZ one comes expanded, as REG_SZ.
        if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
                ERROR_SUCCESS ||
            size < sizeof(wchar_t)) {
            continue;
        }
        std::wstring path(size / sizeof(wchar_t), L'\0');
        if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, path.data(), &size) !=
            ERROR_SUCCESS) {
            continue;
        }
        path.resize(wcsnlen(path.c_str(), path.size()));
        if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"') {
            path = path.substr(1, path.size() - 2);
        }
        if (!path.empty()) {
            return path;
        }
    }
    return {};
}

class WinProcessLauncher final : public ProcessLauncher {
  public:
    void start(const std::string& program, const std::vector<std::string>& args) override {
        // CreateProcessW may write into the command line, so it gets its own buffer.
        std::wstring command_line = win::widen(windows_command_line(program, args));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        BOOL started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0,
                                      nullptr, nullptr, &startup, &process);
        DWORD error = started ? ERROR_SUCCESS : GetLastError();
        if (!started && error == ERROR_FILE_NOT_FOUND) {
            const std::wstring registered = registered_path(win::widen(program));
            if (!registered.empty()) {
                command_line = win::widen(windows_command_line(program, args));
                started = CreateProcessW(registered.c_str(), command_line.data(), nullptr, nullptr,
                                         FALSE, 0, nullptr, nullptr, &startup, &process);
                error = started ? ERROR_SUCCESS : GetLastError();
            }
        }
        if (!started) {
            throw std::runtime_error(
                program + " konnte nicht gestartet werden: " + win::error_message(error));
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
};

}  // namespace

std::unique_ptr<ProcessLauncher> make_platform_process_launcher() {
    return std::make_unique<WinProcessLauncher>();
}

}  // namespace parvelo::mail
