// SPDX-License-Identifier: MIT
#pragma once
// How a long step (previews, an export, a wait for the cloud, a deletion, the history cleanup)
// reports its counts and lets the window get a word in while it runs on the window's thread.
#include <cstddef>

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

}  // namespace parvelo
