// SPDX-License-Identifier: MIT
// Starts a program and lets it run; a detached waiter reaps it so that no zombie stays.
#include <system_error>
#include <thread>

#include "mail/mail.h"
#include "mail/posix_spawn.h"

namespace parvelo::mail {
namespace {

class PosixProcessLauncher final : public ProcessLauncher {
  public:
    void start(const std::string& program, const std::vector<std::string>& args) override {
        const pid_t pid = spawn_program(program, args);
        try {
            std::thread([pid] {
                try {
                    wait_for(pid);
                } catch (...) {
                }
            }).detach();
        } catch (const std::system_error&) {
            // The program runs; without a waiter it only stays a zombie until we exit.
        }
    }
};

}  // namespace

std::unique_ptr<ProcessLauncher> make_platform_process_launcher() {
    return std::make_unique<PosixProcessLauncher>();
}

}  // namespace parvelo::mail
