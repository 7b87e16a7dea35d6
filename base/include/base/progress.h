// SPDX-License-Identifier: MIT
#pragma once
// How a long step (previews, an export, a wait for the cloud, a deletion, the history cleanup)
// reports its counts and lets the window get a word in while it runs on the window's thread.
#include <chrono>
#include <cstddef>
#include <functional>

namespace parvelo {

// Thrown by Progress::tick() once the user has cancelled. Deliberately not a std::exception: no
// step's handling of failures takes it for one of them; it unwinds, through the destructors that
// leave everything as a failure at that point would, to the window's entry point.
struct Cancelled {};

class Progress {
  public:
    virtual ~Progress() = default;
    // `done` of `total` things (photos, shares) are finished; called in order, on the thread that
    // runs the step.
    virtual void count(std::size_t done, std::size_t total) = 0;
    // Called on the thread that runs the step, at least every 50 ms while it works or waits:
    // lets the window paint and react, and throws Cancelled once the user has cancelled.
    virtual void tick() = 0;
};

// Clock and sleep of every wait, so that tests of a 60-second wait take milliseconds and the
// window can keep painting while it waits.
struct WaitClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    // Called while a request is under way (may be empty); what it throws ends the request.
    std::function<void()> tick;
    // Hears that the service asked to wait (or, without saying how long, that it is given a
    // growing pause) with the pause's length, before the pause; zero when the requests go on.
    // May be empty.
    std::function<void(std::chrono::milliseconds)> asked_to_wait = {};
    // The steady clock and a plain sleep, nothing heard.
    static WaitClock system();
};

}  // namespace parvelo
