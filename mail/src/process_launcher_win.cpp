// SPDX-License-Identifier: MIT
// Starts a program with CreateProcessW, not through the shell, and does not wait for it. The
// program is found by CreateProcess's own search (the program's folder, the system folders,
// PATH); every argument is quoted so that it arrives whole.
#include <windows.h>

#include <stdexcept>

#include "base/win_text.h"
#include "mail/mail.h"
#include "mail/windows_command_line.h"

namespace parvelo::mail {
namespace {

class WinProcessLauncher final : public ProcessLauncher {
  public:
    void start(const std::string& program, const std::vector<std::string>& args) override {
        // CreateProcessW may write into the command line, so it gets its own buffer.
        std::wstring command_line = win::widen(windows_command_line(program, args));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &startup, &process)) {
            throw std::runtime_error(
                program + " konnte nicht gestartet werden: " + win::error_message(GetLastError()));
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
