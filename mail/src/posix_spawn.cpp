// SPDX-License-Identifier: MIT
#include "mail/posix_spawn.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace parvelo::mail {

// Starts a child process found through PATH and collects its end with waitpid. The pid from
// spawn_program has to be reaped once: by wait_for, which blocks, by exit_status, which polls, or
// by reap_in_background, which hands wait_for to a detached thread. Once one of them has the
// status, another wait on that pid throws.
pid_t spawn_program(const std::string& program, const std::vector<std::string>& args) {
    // posix_spawnp takes char* const[]; the strings outlive the call, and it writes nothing.
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(program);
    owned.insert(owned.end(), args.begin(), args.end());
    // Filled only after owned is complete, since growing owned could move the strings and leave
    // these pointers dangling.
    std::vector<char*> argv;
    argv.reserve(owned.size() + 1);
    for (auto& arg : owned) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (rc != 0) {
        throw std::runtime_error(
            program + " konnte nicht gestartet werden: " + std::generic_category().message(rc));
    }
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "waitpid");
        }
    }
    return status;
}

std::optional<int> exit_status(pid_t pid) {
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return status;
        }
        // Zero means the child is still running.
        if (done == 0) {
            return std::nullopt;
        }
        if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "waitpid");
        }
    }
}

void reap_in_background(pid_t pid) noexcept {
    try {
        std::thread([pid] {
            try {
                wait_for(pid);
            } catch (...) {
            }
        }).detach();
    } catch (...) {
        // The program runs; without a waiter it only stays a zombie until we exit.
    }
}

}  // namespace parvelo::mail
