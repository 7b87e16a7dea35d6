// SPDX-License-Identifier: MIT
#pragma once
// The sign-in that every action on the drive begins with: a token for the drive that
// config.json names, and the drive client that uses it.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/progress.h"

namespace parvelo::graph {
class Drive;
struct DriveOwner;
}  // namespace parvelo::graph

namespace parvelo::oauth {
class TokenStore;
}

namespace parvelo {

// The drive of a sign-in, owned by whoever holds it: an action from its sign-in to its end, or
// the watch over an upload. The window holds it as it is and hands it to the workflows, which
// reach the drive inside; what the window shows of it comes through the questions below.
class SignedInDrive {
  public:
    SignedInDrive() noexcept;
    // Any drive: the sign-in's client, or a test's stand-in.
    template <class D>
    SignedInDrive(std::unique_ptr<D> drive) noexcept : drive_(std::move(drive)) {}
    SignedInDrive(SignedInDrive&& other) noexcept;
    SignedInDrive& operator=(SignedInDrive&& other) noexcept;
    ~SignedInDrive();

    explicit operator bool() const noexcept { return drive_ != nullptr; }
    graph::Drive& operator*() const noexcept { return *drive_; }
    graph::Drive* operator->() const noexcept { return drive_.get(); }

    // Whether it is a personal drive (not a work or school one). Throws when the drive does not
    // answer.
    bool personal() const;
    // The line that names the signed-in account (signed_in_line) and, where the OneDrive folder
    // belongs to another kind of account than the drive's, the line that says so
    // (account_mismatch_line, with the accounts the system knows). Throws when the drive does
    // not answer.
    std::vector<std::string> account_lines(const std::filesystem::path& onedrive) const;

  private:
    std::unique_ptr<graph::Drive> drive_;
};

struct DriveSignIn {
    oauth::TokenStore* store = nullptr;  // not owned
    std::function<void(const std::string& url)> open_browser;
    // Called while the browser's redirect or a token request is awaited (may be empty).
    std::function<void()> while_waiting;
    // The notice that asks the user to sign in in the browser, with how long the redirect is
    // waited for.
    std::function<void(const std::string& line, std::chrono::milliseconds limit)> notice;
    // The application (client) id that the build names, used where config.json names none (see
    // built_in_client_id in settings_file.h); empty: config.json must name one.
    std::string built_in_client_id;
    // The activity log: the sign-in's other lines (another port, a renewal refused).
    std::function<void(const std::string& line)> log;
    // The clock, sleep and tick of the drive client's waits and requests.
    WaitClock clock;
};

// The line that names the signed-in account: "Angemeldet bei OneDrive als {name} ({email})."
// with what the drive reports of its owner.
std::string signed_in_line(const graph::DriveOwner& owner);

// Reads config.json once, takes a token issued for its drive (from the cache, by refresh, or
// through the browser) and returns the drive client with it. A token that the drive refuses
// before its time is renewed with the refresh token; where the service refuses that too, the
// stored sign-in is forgotten and the browser sign-in follows. Throws on every failure of the
// sign-in.
SignedInDrive sign_in_to_drive(const DriveSignIn& how);

}  // namespace parvelo
