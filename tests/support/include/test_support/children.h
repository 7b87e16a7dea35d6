// SPDX-License-Identifier: MIT
#pragma once
// This process's children as Linux's /proc shows them: whether one still runs, and how many
// have ended without being reaped.
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace parvelo::test_support {

struct ProcessState {
    char state;  // 'R', 'S', …; 'Z' once it has ended and waits to be reaped
    pid_t parent;
};

// From /proc/{pid}/stat; none when the process is gone.
inline std::optional<ProcessState> process_state(const std::filesystem::path& proc_dir) {
    std::ifstream stat(proc_dir / "stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return std::nullopt;
    }
    // "pid (comm) state ppid ...": comm may hold spaces, so parse after the last ')'.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    ProcessState s{0, 0};
    rest >> s.state >> s.parent;
    return s;
}

// Our child, still running: not gone, and not a zombie.
inline bool running_child(pid_t pid) {
    const auto s = process_state("/proc/" + std::to_string(pid));
    return s && s->parent == getpid() && s->state != 'Z';
}

// Our children that have ended but were not reaped.
inline int zombie_children() {
    int zombies = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto s = process_state(entry.path());
        if (s && s->parent == getpid() && s->state == 'Z') {
            ++zombies;
        }
    }
    return zombies;
}

}  // namespace parvelo::test_support
