// SPDX-License-Identifier: MIT
#pragma once
// Starting a program on POSIX without a shell: the program is looked up on PATH and every
// argument reaches it as one argv entry.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace parvelo::mail {

// Throws with the program's name and the system's reason when it cannot be started.
pid_t spawn_program(const std::string& program, const std::vector<std::string>& args);

// Waits for the child and returns its raw wait status.
int wait_for(pid_t pid);

// The child's raw wait status once it has ended, without waiting; none while it runs. After a
// status the child is reaped.
std::optional<int> exit_status(pid_t pid);

// Leaves the child to run on: a detached thread reaps it when it ends, so that no zombie stays.
void reap_in_background(pid_t pid) noexcept;

}  // namespace parvelo::mail
