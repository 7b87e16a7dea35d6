// SPDX-License-Identifier: MIT
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <system_error>
#include <thread>

#include "test_support/temp_dir.h"

// Starts a program in its own process group and ends that group as a whole. The constructor forks
// and execs; wait() polls for the child's end and hands over to kill(), which signals the group,
// reaps the child and sets status_. From then on status_ keeps kill() from signalling an id that
// may belong to others. group_gone() reaps group members that were adopted after their parents
// died, while the two free functions scan /proc for processes by command line or by session.
extern char** environ;

namespace parvelo::testing {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// Close-on-exec keeps these descriptors out of the started program; the copies dup2 makes as 0, 1
// and 2 do not inherit the flag and stay open. The mode counts only when the file is created.
int open_or_throw(const fs::path& file, int flags) {
    const int fd = ::open(file.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "open " + file.string());
    }
    return fd;
}

// The pointers lead into `strings`, which must stay alive and unchanged until execve; the closing
// null marks the end of the array.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

// The test's environment with `overrides` in place of the variables they name.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        // The "=" stays in the name: "PATH=/bin" gives "PATH=", which an override "PATHX=1" does
        // not start with.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& o : overrides) {
            replaced = replaced || o.rfind(name, 0) == 0;
        }
        if (!replaced) {
            out.push_back(entry);
        }
    }
    out.insert(out.end(), overrides.begin(), overrides.end());
    return out;
}

// The ids of all processes, from /proc.
std::vector<pid_t> all_processes() {
    std::vector<pid_t> out;
    std::error_code ec;
    // With the error code, a failed listing ends the loop and returns what was found so far
    // instead of throwing.
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
            out.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return out;
}

}  // namespace

ChildProcess::ChildProcess(const fs::path& program, const std::vector<std::string>& args,
                           const fs::path& out, const fs::path& err,
                           const std::vector<std::string>& environment) {
    std::vector<std::string> arg_strings{program.string()};
    arg_strings.insert(arg_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings = environment_with(environment);
    // Built before fork: between fork and exec only async-signal-safe calls, as the test
    // program has threads.
    const std::vector<char*> argv = pointers(arg_strings);
    const std::vector<char*> envp = pointers(env_strings);
    // Reading standard input gives end of file at once, so the program cannot wait for a terminal.
    const int in_fd = open_or_throw("/dev/null", O_RDONLY);
    const int out_fd = open_or_throw(out, O_WRONLY | O_CREAT | O_TRUNC);
    const int err_fd = open_or_throw(err, O_WRONLY | O_CREAT | O_TRUNC);

    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Taken before the fork: had the test died before the child asked for its death signal, none
    // would come, but the parent id would differ and the child exits with 126.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    // A failed execve shows up as exit code 127 in the wait status, not as an exception. _exit
    // skips exit handlers and buffers copied from the test.
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(126);
        }
        ::dup2(in_fd, 0);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // Saved at once, as the close calls may overwrite errno.
    const int fork_error = errno;
    ::close(in_fd);
    ::close(out_fd);
    ::close(err_fd);
    if (pid_ < 0) {
        throw std::system_error(fork_error, std::generic_category(), "fork");
    }
    ::setpgid(pid_, pid_);  // also here, so that the group exists before kill() may name it
}

// kill() reaps only the child itself; the others in its group may take a moment longer to end and
// be reaped.
ChildProcess::~ChildProcess() {
    kill();
    group_gone(seconds(5));
}

// Looks before it checks the deadline, so a limit of zero still notices a child that has ended. On
// a timeout the child keeps running and wait() can be called again.
std::optional<int> ChildProcess::wait(milliseconds limit) {
    const auto deadline = steady_clock::now() + limit;
    while (!status_) {
        // Look without reaping: while the child is unreaped, its id cannot name another group.
        siginfo_t info{};
        // With WNOHANG the call also returns 0 when nothing has ended; si_pid, zeroed beforehand,
        // tells the two apart.
        if (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
            // The child has already ended, so the signal cannot change its status: an exit code of
            // 3 is still reaped as 3.
            kill();  // whatever it left behind in its group goes with it
            break;
        }
        if (steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    return status_;
}

void ChildProcess::kill() {
    if (status_ || pid_ <= 0) {
        return;
    }
    ::kill(-pid_, SIGKILL);
    int status = 0;
    // A signal arriving in the test interrupts waitpid, which is then simply repeated.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
}

// Meant for after kill() or a finished wait(): before that, waitpid here could reap the child
// itself and its status would be lost.
bool ChildProcess::group_gone(milliseconds limit) const {
    const auto deadline = steady_clock::now() + limit;
    while (true) {
        // Reaping comes first because a zombie still counts as a member of its group.
        while (::waitpid(-pid_, nullptr, WNOHANG) > 0) {
        }
        // Signal 0 sends nothing and only asks whether the group has members; ESRCH means none.
        if (::kill(-pid_, 0) != 0 && errno == ESRCH) {
            return true;
        }
        if (steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
}

std::vector<pid_t> processes_naming(const std::string& marker) {
    std::vector<pid_t> found;
    for (const pid_t pid : all_processes()) {
        // Arguments are separated by NULs; a zombie's command line is empty.
        const std::string line =
            test_support::read_file("/proc/" + std::to_string(pid) + "/cmdline");
        if (line.find(marker) != std::string::npos) {
            found.push_back(pid);
        }
    }
    return found;
}

void reap_adopted_daemons() {
    const pid_t self = ::getpid();
    const pid_t session = ::getsid(0);
    for (const pid_t pid : all_processes()) {
        const std::string stat = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
        // "pid (name) state ppid pgrp session ...": the name may hold anything but the last ')'.
        std::istringstream rest(stat.substr(stat.rfind(')') + 1));
        char state = 0;
        pid_t ppid = 0, group = 0, sid = 0;
        // From "12 (a) b) Z 7 12 12" the part after the last ")" yields state Z, parent 7, group
        // 12, session 12. Empty text fails to parse and is skipped. A ChildProcess changes its
        // group but not its session, so its own zombie is passed over and its status kept.
        if (rest >> state >> ppid >> group >> sid && state == 'Z' && ppid == self &&
            sid != session) {
            ::waitpid(pid, nullptr, WNOHANG);
        }
    }
}

}  // namespace parvelo::testing
