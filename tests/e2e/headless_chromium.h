// SPDX-License-Identifier: MIT
#pragma once
// A real browser for end-to-end tests: Debian's Chromium, headless, on a fresh profile in a
// temporary folder that also serves as its home. Each run loads one URL, follows its redirects
// like any browser, writes the page's DOM and a PDF print of it, and ends. All its processes
// are killed and reaped on every way out, and its folder removed afterwards.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "test_support/temp_dir.h"

namespace parvelo::testing {

class HeadlessChromium {
  public:
    // PARVELO_CHROMIUM (a path, or a name on PATH) when set, else `chromium` on PATH; none
    // when that names no program.
    static std::optional<std::filesystem::path> find();

    // Starts the browser on `url` and returns at once. With `press`, a small extension of the
    // run's own presses the button of that text on each page from 127.0.0.1 (the simulator's).
    HeadlessChromium(const std::filesystem::path& program, const std::string& url,
                     const std::string& press = {});
    ~HeadlessChromium();
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    // Waits up to `limit` for the browser to finish: its exit status, or none on time-out,
    // after which it has been killed.
    std::optional<int> finish(std::chrono::milliseconds limit);
    // Kills it, with every process it started.
    void kill();
    // Waits up to `limit` until no process of this run is left, reaping them.
    bool gone(std::chrono::milliseconds limit) const;

    std::string dom() const;  // the document as the browser had parsed it
    // The text of the page as printed, white space collapsed to single spaces; in brackets
    // what went wrong when there is none.
    std::string shown_text() const;
    // What the browser asked and heard on the network, one line each, query values elided.
    std::vector<std::string> network() const;
    std::string errors() const;  // its standard error
    const std::filesystem::path& folder() const { return dir_.path(); }

  private:
    test_support::TempDir dir_{"parvelo-chromium-"};
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace parvelo::testing
