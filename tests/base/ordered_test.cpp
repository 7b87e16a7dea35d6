// SPDX-License-Identifier: MIT
#include "base/ordered.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using parvelo::OrderedSteps;
using parvelo::run_ordered;
using namespace std::chrono_literals;

namespace {

// Records what the run reports; cancels at the first tick once `cancel_after` items are counted.
class RecordingProgress : public parvelo::Progress {
  public:
    // With the default of SIZE_MAX the number of counts never gets that far, so the run is not
    // cancelled.
    explicit RecordingProgress(std::size_t cancel_after = SIZE_MAX) : cancel_after_(cancel_after) {}
    // Calls are expected on the calling thread alone, which is why a plain vector without a lock
    // is enough.
    void count(std::size_t done, std::size_t total) override {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        counts.emplace_back(done, total);
    }
    void tick() override {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        ++ticks;
        // The throw comes from tick and not from count, so the item that reaches the limit is
        // still recorded in full.
        if (counts.size() >= cancel_after_) {
            throw parvelo::Cancelled{};
        }
    }
    // Set when the object is made, so it has to be created on the thread that later calls
    // run_ordered.
    std::thread::id caller = std::this_thread::get_id();
    std::vector<std::pair<std::size_t, std::size_t>> counts;
    int ticks = 0;

  private:
    std::size_t cancel_after_;
};

}  // namespace

TEST(RunOrdered, WritesAndReportsInOrderWithinTheWindowOffTheCallingThread) {
    const auto caller = std::this_thread::get_id();
    // ahead counts the items made but not yet reported, and most keeps the highest value it
    // reached.
    std::atomic<int> ahead{0}, most{0};
    std::vector<std::size_t> written, reported;
    std::thread::id writer;
    bool finished = false;
    RecordingProgress progress;
    OrderedSteps<std::size_t> steps;
    // Item 0 sleeps 200 µs and item 4 not at all, as 200 % 7 is 4 and 196 % 7 is 0, so a later
    // item can be ready first.
    steps.make = [&](std::size_t i) {
        const int now = ++ahead;
        int m = most.load();
        // Raises most to now unless another thread has stored more. A failed exchange loads the
        // current value into m and the condition is tested again: with now at 3 and a rival
        // storing 4, the loop ends without a change.
        while (now > m && !most.compare_exchange_weak(m, now)) {
        }
        // Later items finish first now and then, so order must come from the writer.
        std::this_thread::sleep_for(std::chrono::microseconds((200 - i) % 7 * 50));
        // Three times the index lets write and report check that a value arrives with its own
        // index.
        return i * 3;
    };
    steps.write = [&](std::size_t i, std::size_t& v) {
        EXPECT_NE(std::this_thread::get_id(), caller);
        writer = std::this_thread::get_id();
        EXPECT_EQ(v, i * 3);
        written.push_back(i);
    };
    steps.finish = [&] {
        // finish belongs to the thread that wrote the items, and runs once the last of the 200 is
        // written.
        EXPECT_EQ(std::this_thread::get_id(), writer);
        EXPECT_EQ(written.size(), 200u);
        finished = true;
    };
    steps.report = [&](std::size_t i, std::size_t&& v) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_EQ(v, i * 3);
        // An item leaves the window only here, so the limit checked at the end covers its whole
        // way from make to report.
        --ahead;
        reported.push_back(i);
    };
    // The window of 4 is smaller than the 6 workers, so it is the window and not the number of
    // threads that limits how many items are under way.
    run_ordered(200, 6, 4, &progress, steps);

    ASSERT_EQ(written.size(), 200u);
    ASSERT_EQ(reported.size(), 200u);
    ASSERT_EQ(progress.counts.size(), 200u);
    for (std::size_t i = 0; i < 200; ++i) {
        EXPECT_EQ(written[i], i);
        EXPECT_EQ(reported[i], i);
        EXPECT_EQ(progress.counts[i], std::make_pair(i + 1, std::size_t{200}));
    }
    EXPECT_TRUE(finished);
    EXPECT_LE(most.load(), 4);
}

TEST(RunOrdered, TicksWhileTheWorkersAreBusy) {
    // One slow item: the calling thread still ticks every 20 ms meanwhile.
    RecordingProgress progress;
    OrderedSteps<int> steps;
    steps.make = [](std::size_t) {
        std::this_thread::sleep_for(400ms);
        return 0;
    };
    const auto start = std::chrono::steady_clock::now();
    run_ordered(1, 1, 1, &progress, steps);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 400ms);
    // About twenty ticks of 20 ms fit into the 400 ms; asking for eight leaves room on a busy
    // machine.
    EXPECT_GE(progress.ticks, 8);  // once per 50 ms at the least
    EXPECT_EQ(progress.counts, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 1}}));
}

TEST(RunOrdered, CancelStopsTheRunInterruptsAndJoins) {
    for (const unsigned workers : {1u, 4u}) {
        SCOPED_TRACE(workers);
        std::atomic<int> running{0};
        std::atomic<std::size_t> made{0};
        std::atomic<bool> interrupted{false};
        bool finished = false;
        // Cancels at the first tick after three items were counted, which are the three quick ones
        // below.
        RecordingProgress progress(3);
        OrderedSteps<int> steps;
        steps.make = [&](std::size_t) {
            ++running;
            ++made;
            // Work that only ends early when interrupted.
            for (int k = 0; k < 200 && !interrupted; ++k) {
                std::this_thread::sleep_for(1ms);
            }
            --running;
            return 0;
        };
        steps.finish = [&] { finished = true; };
        steps.interrupt = [&] { interrupted = true; };
        interrupted = false;
        // The first items are quick; from the fourth on, the work waits for the interrupt.
        const auto make = steps.make;
        // The copy in make still holds the slow step. Calling steps.make from here instead would
        // call this lambda again without end.
        steps.make = [&, make](std::size_t i) {
            if (i < 3) {
                ++made;
                return 0;
            }
            return make(i);
        };
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(run_ordered(1000, workers, 8, &progress, steps), parvelo::Cancelled);
        // A slow item that is not interrupted sleeps 200 times for at least 1 ms, so staying below
        // 150 ms shows that the interrupt cut the work short.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 150ms);
        EXPECT_TRUE(interrupted);
        EXPECT_EQ(running.load(), 0);  // every make has returned: the threads were joined
        EXPECT_FALSE(finished);
        EXPECT_LE(made.load(), 3u + 8u);  // the window stopped the workers
        // The fourth item is still waiting when the tick cancels, and nothing may be counted after
        // that.
        EXPECT_EQ(progress.counts.size(), 3u);
    }
}

TEST(RunOrdered, AThrowStopsTheRunAndReachesTheCaller) {
    struct Case {
        const char* step;
        std::size_t at;
    };
    for (const auto& c : {Case{"make", 5}, Case{"write", 3}, Case{"report", 2}}) {
        for (const unsigned workers : {1u, 4u}) {
            SCOPED_TRACE(std::string(c.step) + " with " + std::to_string(workers));
            std::atomic<std::size_t> made{0};
            std::size_t reported = 0;
            bool finished = false, interrupted = false;
            const auto maybe_throw = [&](const char* step, std::size_t i) {
                // The std::string on one side makes this a comparison of text; two const char*
                // would compare addresses.
                if (step == std::string(c.step) && i == c.at) {
                    // The step's name is the message, so the handler below can tell that the
                    // exception came through unchanged from the right step.
                    throw std::runtime_error(step);
                }
            };
            OrderedSteps<std::size_t> steps;
            steps.make = [&](std::size_t i) {
                ++made;
                maybe_throw("make", i);
                return i;
            };
            steps.write = [&](std::size_t i, std::size_t&) { maybe_throw("write", i); };
            steps.report = [&](std::size_t i, std::size_t&&) {
                maybe_throw("report", i);
                ++reported;
            };
            steps.finish = [&] { finished = true; };
            steps.interrupt = [&] { interrupted = true; };
            try {
                // Runs without a progress object, which must be allowed.
                run_ordered(1000, workers, 8, nullptr, steps);
                ADD_FAILURE() << "no throw";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), c.step);
            }
            // With make failing at 5, items 0 to 4 can be reported, so five at most. It may be
            // fewer, because the failure can stop the run before they get their turn.
            EXPECT_LE(reported, c.at);
            // The failing index, the window of 8 and one item per worker bound the work: for
            // report at 2 with 4 workers that is 14 items out of 1000.
            EXPECT_LE(made.load(), c.at + 8u + workers);
            EXPECT_FALSE(finished);
            EXPECT_TRUE(interrupted);
        }
    }
}

// With no items there is nothing to count, yet finish still has to run, so that an empty result is
// completed like any other.
TEST(RunOrdered, NoItemsStillFinishes) {
    bool finished = false;
    OrderedSteps<int> steps;
    steps.make = [](std::size_t) { return 0; };
    steps.finish = [&] { finished = true; };
    RecordingProgress progress;
    run_ordered(0, 4, 4, &progress, steps);
    EXPECT_TRUE(finished);
    EXPECT_TRUE(progress.counts.empty());
}

TEST(MemoryBudget, HoldsTheItemsInFlightToItsBytesButNeverStalls) {
    // Twelve items of 30 bytes on 6 threads with a budget of 100: at most three hold a share at
    // once. One item larger than the whole budget still goes, alone.
    parvelo::MemoryBudget budget(100);
    std::atomic<std::size_t> held{0}, most{0};
    std::atomic<int> done{0};
    const auto item = [&](std::size_t bytes) {
        // The share lasts until the lambda returns. held goes down before that, so it never shows
        // more than the budget has handed out.
        const auto share = budget.take(bytes);
        const std::size_t now = held += bytes;
        std::size_t m = most.load();
        while (now > m && !most.compare_exchange_weak(m, now)) {
        }
        std::this_thread::sleep_for(2ms);
        held -= bytes;
        ++done;
    };
    {
        // Leaving the block destroys the vector and joins its threads, so done and most are final
        // when they are checked.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 6; ++t) {
            threads.emplace_back([&] {
                for (int k = 0; k < 2; ++k) {
                    item(30);
                }
            });
        }
    }
    EXPECT_EQ(done.load(), 12);
    // Three shares make 90 of the 100 bytes; a fourth would make 120 and has to wait.
    EXPECT_LE(most.load(), 90u);
    EXPECT_GT(most.load(), 30u);  // shares that fit are held side by side
    // Reset so that the next check sees the large item alone. Its 500 bytes can never fit into
    // 100, so waiting for room would hang the test.
    most = 0;
    item(500);
    EXPECT_EQ(most.load(), 500u);
}

TEST(MemoryBudget, CloseEndsEveryWaitWithAnException) {
    parvelo::MemoryBudget budget(100);
    auto first = budget.take(80);
    std::atomic<bool> threw{false};
    std::jthread waiting([&] {
        try {
            const auto share = budget.take(80);  // waits: 160 would not fit
        } catch (const std::runtime_error&) {
            threw = true;
        }
    });
    // Gives the other thread time to reach its wait; its 80 bytes cannot be granted while the
    // first 80 are held.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(threw);
    budget.close();
    // Joined by hand, before the jthread's destructor would do it, so that threw is final when it
    // is read.
    waiting.join();
    EXPECT_TRUE(threw);
    first.release();
    // All 100 bytes are free again, so this throws because the budget is closed and not for lack
    // of room.
    EXPECT_THROW(budget.take(1), std::runtime_error);
}
