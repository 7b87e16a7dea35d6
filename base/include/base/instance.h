// SPDX-License-Identifier: MIT
#pragma once
// One running Parvelo per user. The first start listens on a local channel of the user's own;
// a later start, from whatever folder, finds it there, asks it to show its window and ends.
//
//   claim(name)
//     ├─ Channel(name) ── this process is the one ──────────► first, with the channel
//     ├─ Channel(name) cannot be made ──────────────────────► unguarded, with the problem
//     ├─ ask(name) ─── the running one got the request ─────► handed_over
//     └─ neither within the patience ───────────────────────► unanswered, with the problem
//
// POSIX: a Unix socket beside a lock file (files::FileLock) in $XDG_RUNTIME_DIR, or else in a
// folder "parvelo-{uid}" of the temporary folder that only the user may enter. Windows: a named
// pipe that only its first creator gets (FILE_FLAG_FIRST_PIPE_INSTANCE). Both go with their
// process, also after a crash.
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace parvelo::instance {

// The channel cannot be made (no place for it, or the system refuses); the text says why.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The channel's name for the user whose own folder is `user_folder`: one folder per user, so
// one channel per user (and one per test that gives the program a folder of its own).
std::string channel_name(const std::filesystem::path& user_folder);

// The listening end, held by the one running Parvelo.
class Channel {
  public:
    // Listens on `name`. Throws Taken when another process holds the channel, Error when it
    // cannot be made.
    explicit Channel(const std::string& name);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    class Taken : public std::runtime_error {
      public:
        Taken() : std::runtime_error("Kanal belegt") {}
    };

    // Whether a later start asked for the window since the last call. Never blocks, never throws.
    bool asked();

  private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

// Asks the process that holds the channel `name` to show its window; false when nobody took
// the request (no such process, or it is about to end).
bool ask(const std::string& name);

struct Claimed {
    enum class Outcome {
        first,        // this process holds the channel
        handed_over,  // another one holds it and got the request
        unanswered,   // another one holds it but took no request
        unguarded,    // the channel cannot be made: nobody can tell whether another one runs
    };
    Outcome outcome = Outcome::unguarded;
    std::unique_ptr<Channel> channel;  // with `first`
    std::string problem;               // with `unanswered` and `unguarded`: why
};

// Takes the channel, or hands over to the process that holds it. A process that holds it but
// does not listen yet (starting) or no longer (ending) is given up to `patience`.
Claimed claim(const std::string& name,
              std::chrono::milliseconds patience = std::chrono::seconds(5));

}  // namespace parvelo::instance
