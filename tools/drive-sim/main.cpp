// SPDX-License-Identifier: MIT
// parvelo-drive-sim: serves the simulated drive and sign-in until SIGINT or SIGTERM.
#include "drive_sim/simulator.h"

#include <csignal>
#include <iostream>
#include <stdexcept>

int main(int argc, char** argv) {
    std::optional<parvelo::drive_sim::Options> options;
    try {
        options = parvelo::drive_sim::parse_args(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument& e) {
        std::cerr << "parvelo-drive-sim: " << e.what() << '\n' << parvelo::drive_sim::usage();
        return 2;
    }
    if (!options) {
        std::cout << parvelo::drive_sim::usage();
        return 0;
    }

    // Blocked before any thread starts, so that every thread inherits the mask and
    // the signals wait for sigwait below instead of killing the process.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        parvelo::drive_sim::Simulator simulator(*options);
        simulator.start();
        std::cout << simulator.base_url() << std::endl;  // flushed: callers wait for it
        int received = 0;
        sigwait(&signals, &received);
        simulator.stop();
    } catch (const std::exception& e) {
        std::cerr << "parvelo-drive-sim: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
