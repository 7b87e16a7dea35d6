// SPDX-License-Identifier: MIT
#pragma once
// The sign-in that every action on the drive begins with: a token for the drive that
// config.json names, and the drive client that uses it.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "graph/drive.h"
#include "oauth/token_store.h"

namespace parvelo {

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
    graph::WaitClock clock;
};

// The line that names the signed-in account: "Angemeldet bei OneDrive als {name} ({email})."
// with what the drive reports of its owner.
std::string signed_in_line(const graph::DriveOwner& owner);

// Reads config.json once, takes a token issued for its drive (from the cache, by refresh, or
// through the browser) and returns the drive client with it. A token that the drive refuses
// before its time is renewed with the refresh token; where the service refuses that too, the
// stored sign-in is forgotten and the browser sign-in follows. Throws on every failure of the
// sign-in.
std::unique_ptr<graph::Drive> sign_in_to_drive(const DriveSignIn& how);

}  // namespace parvelo
