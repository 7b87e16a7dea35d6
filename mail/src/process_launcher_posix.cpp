// SPDX-License-Identifier: MIT
// Starts a program and lets it run; a detached waiter reaps it so that no zombie stays.
#include "mail/mail.h"
#include "mail/posix_spawn.h"

namespace parvelo::mail {
namespace {

class PosixProcessLauncher final : public ProcessLauncher {
  public:
    void start(const std::string& program, const std::vector<std::string>& args) override {
        reap_in_background(spawn_program(program, args));
    }
};

}  // namespace

std::unique_ptr<ProcessLauncher> make_platform_process_launcher() {
    return std::make_unique<PosixProcessLauncher>();
}

}  // namespace parvelo::mail
