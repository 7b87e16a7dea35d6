// SPDX-License-Identifier: MIT
#include "base/progress.h"

#include <thread>

namespace parvelo {

// Supplies real time: the steady clock, a sleep of the calling thread, and a third member left
// empty.
WaitClock WaitClock::system() {
    return {[] { return std::chrono::steady_clock::now(); },
            [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
            {}};
}

}  // namespace parvelo
