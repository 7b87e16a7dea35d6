// SPDX-License-Identifier: MIT
#pragma once
// Programs that a test starts and must not leave behind (Linux): each in a process group of its
// own, killed with the test program, and killed with its whole tree on every way out.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace parvelo::testing {

// A program started without a shell, its standard output and error in files, its environment
// the test's with `environment` ("NAME=value") put over it. Orphans of its tree come to the
// test program (a subreaper) rather than to init, so that they are reaped here at once.
class ChildProcess {
  public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& out, const std::filesystem::path& err,
                 const std::vector<std::string>& environment = {});
    // Kills the group and reaps what it can within a few seconds.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits up to `limit` for the child to end by itself: its wait status, or none.
    std::optional<int> wait(std::chrono::milliseconds limit);
    // SIGKILL to the whole group, then reaps the child.
    void kill();
    // Waits up to `limit` for the last process of the group (the child's own children
    // included) to be gone, reaping them.
    bool group_gone(std::chrono::milliseconds limit) const;

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Live processes whose command line contains `marker`, such as a folder of one test's own.
std::vector<pid_t> processes_naming(const std::string& marker);

// Reaps ended orphans that had left the test's session (as daemons do, Chromium's crash
// handler among them); the test's own children stay for their ChildProcess to reap.
void reap_adopted_daemons();

}  // namespace parvelo::testing
