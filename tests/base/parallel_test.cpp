// SPDX-License-Identifier: MIT
#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using parvelo::for_each_index;

// Pairs each worker count with each number of items, including zero workers, no items and more
// workers than items.
TEST(ForEachIndex, CallsEveryIndexOnceForAnyWorkerCount) {
    for (unsigned workers : {0u, 1u, 3u, 16u}) {
        for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{100}}) {
            // One counter per index shows a skipped index as 0 and a repeated one as 2. They are
            // atomic because calls may run on different threads.
            std::vector<std::atomic<int>> calls(n);
            for_each_index(n, workers, [&](std::size_t i) { calls[i].fetch_add(1); });
            for (std::size_t i = 0; i < n; ++i) {
                EXPECT_EQ(calls[i].load(), 1) << "workers " << workers << " n " << n << " i " << i;
            }
        }
    }
}

TEST(ForEachIndex, RunsOnSeveralThreadsAtOnce) {
    // Every call waits until two calls overlap; with one thread at a time this would time out.
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    for_each_index(8, 4, [&](std::size_t) {
        // fetch_add returns the value before the addition, hence the 1 on top.
        const int now = running.fetch_add(1) + 1;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // peak never falls, so once two calls have overlapped, later ones pass straight through.
        while (peak.load() < 2 && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
        running.fetch_sub(1);
    });
    EXPECT_GE(peak.load(), 2);
}

TEST(ForEachIndex, RethrowsTheSmallestFailedIndexAfterAllCallsEnded) {
    for (unsigned workers : {1u, 4u}) {
        std::atomic<int> active{0};
        std::atomic<bool> active_at_throw{false};
        try {
            for_each_index(50, workers, [&](std::size_t i) {
                active.fetch_add(1);
                // Index 7 sleeps 1 ms, while 9 and 30 do not sleep. With four workers 9 can
                // therefore fail first, and 7 must still be the one reported.
                std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));
                // Lowered before the throw, so a failed call does not count as running.
                active.fetch_sub(1);
                if (i == 7 || i == 9 || i == 30) {
                    throw std::runtime_error("index " + std::to_string(i));
                }
            });
            ADD_FAILURE() << "no exception with " << workers << " workers";
        } catch (const std::runtime_error& e) {
            active_at_throw = active.load() != 0;
            EXPECT_STREQ(e.what(), "index 7") << workers << " workers";
        }
        EXPECT_FALSE(active_at_throw.load()) << "a call still ran when the exception arrived";
    }
}
