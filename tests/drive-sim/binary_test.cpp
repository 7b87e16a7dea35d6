// SPDX-License-Identifier: MIT
// The real program: prints its base URL first and ends cleanly on SIGTERM.
#include "sim_fixture.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

// POSIX leaves the declaration of environ to the program. Handing it to posix_spawn gives the
// child this process's environment.
extern char** environ;

namespace parvelo::drive_sim::test {
namespace {

// Runs the built program with its standard output on a pipe, takes the port from the first line,
// makes one request there and then ends the process with a signal.
TEST(BinaryTest, PrintsTheBaseUrlOnItsFirstLineAndStopsOnSigterm) {
    TempDir root;
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string root_arg = root.path().string();
    // Port 0 lets the system choose a free port, so the printed line is how the test learns it.
    std::vector<std::string> args{DRIVE_SIM_BINARY, "--port", "0", "--root", root_arg};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change or go away before the spawn.
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, DRIVE_SIM_BINARY, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    std::string line;
    char c = 0;
    // Reading byte by byte stops exactly at the newline. The parent's write end is closed by now,
    // so a child that exits early ends the loop instead of blocking it.
    while (::read(out[0], &c, 1) == 1 && c != '\n') {
        line.push_back(c);
    }
    ::close(out[0]);
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, std::regex(R"(http://127\.0\.0\.1:(\d+))"))) << line;
    if (!match.empty()) {
        httplib::Client client("127.0.0.1", std::stoi(match[1]));
        auto res = client.Get("/_sim/connections");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
    }

    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // False if the signal itself killed the process, so the program has to catch SIGTERM and
    // return 0 on its own.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace parvelo::drive_sim::test
