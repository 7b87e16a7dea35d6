// SPDX-License-Identifier: MIT
#pragma once
// Starting a program on POSIX without a shell: the program is looked up on PATH and every
// argument reaches it as one argv entry.
#include <sys/types.h>
#include <string>
#include <vector>

namespace parvelo::mail {

// Throws with the program's name and the system's reason when it cannot be started.
pid_t spawn_program(const std::string& program, const std::vector<std::string>& args);

// Waits for the child and returns its raw wait status.
int wait_for(pid_t pid);

}  // namespace parvelo::mail
