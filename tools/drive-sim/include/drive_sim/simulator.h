// SPDX-License-Identifier: MIT
// parvelo-drive-sim: a local stand-in for the drive API and the sign-in endpoints,
// served on 127.0.0.1 for tests and the demo. See README.md beside this file.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parvelo::drive_sim {

struct Options {
    std::filesystem::path root;  // the mirrored local folder
    int port = 0;                // 0: any free port
    double sync_delay = 0;       // seconds before a new entry is visible
    double upload_delay = 0;     // seconds each file of a folder takes after those before it
    int token_lifetime = 3600;   // seconds
    std::optional<std::string> client_id;             // accept only this client
    bool consent = false;                             // show a consent page on authorize
    std::optional<std::filesystem::path> state_file;  // kept across runs
};

// Parses the command line (without the program name). Returns none for --help;
// throws std::invalid_argument with a message on bad input.
std::optional<Options> parse_args(const std::vector<std::string>& args);
std::string usage();

class Simulator {
  public:
    // Loads the state file when one is named; throws std::runtime_error when it
    // cannot be read or parsed, and leaves it untouched then.
    explicit Simulator(Options options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Binds 127.0.0.1 and serves on a background thread; throws when it cannot bind.
    void start();
    // Ends serving and waits for the requests in flight; safe to call twice.
    void stop();

    int port() const;
    std::string base_url() const;  // "http://127.0.0.1:PORT"

    struct Impl;  // public only so that the server's helpers can name it

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace parvelo::drive_sim
