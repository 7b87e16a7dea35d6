// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "graph/graph_client.h"
#include "test_server.h"

namespace {

using parvelo::graph::GraphClient;
using std::chrono::milliseconds;

// Time that moves only when the wait sleeps or a look-up "takes" time on the server.
struct FakeTime {
    std::atomic<long long> now_ms{0};
    std::vector<milliseconds> sleeps;  // touched only by the waiting thread

    parvelo::WaitClock clock() {
        return {
            [this] { return std::chrono::steady_clock::time_point(milliseconds(now_ms.load())); },
            [this](milliseconds pause) {
                sleeps.push_back(pause);
                now_ms += pause.count();
            },
            {}};
    }
};

// A server that answers look-ups from a script (404 once the script runs out) and notes
// the fake time at which each look-up began.
struct ScriptedDrive {
    ScriptedDrive(FakeTime& time, std::vector<int> statuses, long long lookup_ms = 0)
        : server(
              [this, &time, statuses, lookup_ms](const httplib::Request&, httplib::Response& res) {
                  const size_t n = started_at.size();
                  started_at.push_back(time.now_ms.load());
                  time.now_ms += lookup_ms;
                  const int status = n < statuses.size() ? statuses[n] : 404;
                  test::answer(res, status, status == 200 ? R"({"id":"ITEM1"})" : "");
              }) {}

    std::vector<long long> started_at;  // written by the server thread, read after the wait
    test::TestServer server;
};

TEST(Wait, AnItemThatIsThereIsReturnedAfterOneLookUpWithoutSleeping) {
    FakeTime time;
    ScriptedDrive drive(time, {200});
    GraphClient gc("tok", drive.server.root(), time.clock());
    EXPECT_EQ(gc.wait_until_exists("/Bilder/Share/K_1").value().id, "ITEM1");
    EXPECT_EQ(drive.started_at.size(), 1u);
    EXPECT_TRUE(time.sleeps.empty());
}

TEST(Wait, AnItemThatAppearsLaterIsReturnedThen) {
    FakeTime time;
    ScriptedDrive drive(time, {404, 404, 200});
    GraphClient gc("tok", drive.server.root(), time.clock());
    EXPECT_TRUE(gc.wait_until_exists("/Bilder/Share/K_1"));
    EXPECT_EQ(drive.started_at, (std::vector<long long>{0, 2000, 4000}));
    EXPECT_EQ(time.sleeps, (std::vector<milliseconds>{milliseconds(2000), milliseconds(2000)}));
}

struct DeadlineRow {
    double timeout_sec;
    double interval;
    long long lookup_ms;
    std::vector<long long> starts;
};

std::ostream& operator<<(std::ostream& os, const DeadlineRow& r) {
    return os << "timeout " << r.timeout_sec << " s, interval " << r.interval << " s, look-up "
              << r.lookup_ms << " ms";
}

class Deadline : public testing::TestWithParam<DeadlineRow> {};

TEST_P(Deadline, AnAbsentPathIsLookedUpUntilTheDeadlineAndNeverAfter) {
    const DeadlineRow& row = GetParam();
    FakeTime time;
    ScriptedDrive drive(time, {}, row.lookup_ms);
    GraphClient gc("tok", drive.server.root(), time.clock());
    EXPECT_FALSE(gc.wait_until_exists("/Bilder/Share/K_1", row.timeout_sec, row.interval));
    EXPECT_EQ(drive.started_at, row.starts);
    for (const long long start : drive.started_at) {
        EXPECT_LT(start, static_cast<long long>(row.timeout_sec * 1000));
    }
    EXPECT_EQ(time.sleeps.size(), row.starts.size());  // a pause after every look-up
}

std::vector<long long> every(long long step, long long below) {
    std::vector<long long> starts;
    for (long long t = 0; t < below; t += step) {
        starts.push_back(t);
    }
    return starts;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Deadline,
    testing::Values(
        // The defaults: about 30 look-ups in 60 seconds.
        DeadlineRow{60, 2, 0, every(2000, 60000)},
        // The last pause may run past the deadline (56 s + 7 s).
        DeadlineRow{60, 7, 0, every(7000, 60000)},
        // Slow look-ups: the one begun at 9.8 s, just before the deadline, still counts.
        DeadlineRow{10, 2, 2900, {0, 4900, 9800}},
        // No time at all: no look-up.
        DeadlineRow{0, 2, 0, {}}));

TEST(Wait, AFailureEndsTheWaitButARefusalForNowIsAskedAgain) {
    // A server error or a refused sign-in ends the wait at once.
    for (const std::vector<int>& script : {std::vector<int>{500}, std::vector<int>{404, 401}}) {
        FakeTime time;
        ScriptedDrive drive(time, script);
        GraphClient gc("tok", drive.server.root(), time.clock());
        EXPECT_THROW(gc.wait_until_exists("/Bilder/Share/K_1"), parvelo::graph::Error);
        EXPECT_EQ(drive.started_at.size(), script.size());  // no retry after the failure
        EXPECT_EQ(time.sleeps.size(), script.size() - 1);
    }
    // "Not now" (503, 504) is asked again after a pause, and the wait goes on to find the item.
    {
        FakeTime time;
        ScriptedDrive drive(time, {404, 503, 504, 200});
        GraphClient gc("tok", drive.server.root(), time.clock());
        EXPECT_EQ(gc.wait_until_exists("/Bilder/Share/K_1").value().id, "ITEM1");
        ASSERT_EQ(drive.started_at.size(), 4u);
        ASSERT_EQ(time.sleeps.size(), 3u);
        EXPECT_EQ(time.sleeps[0], milliseconds(2000));  // the wait's own interval
        // Without Retry-After: between half and all of a second, then of two.
        EXPECT_GE(time.sleeps[1], milliseconds(500));
        EXPECT_LE(time.sleeps[1], milliseconds(1000));
        EXPECT_GE(time.sleeps[2], milliseconds(1000));
        EXPECT_LE(time.sleeps[2], milliseconds(2000));
    }
    // Refused for now every time: the look-up gives up after its tries, and the wait with it.
    {
        FakeTime time;
        ScriptedDrive drive(time, std::vector<int>(10, 429));
        GraphClient gc("tok", drive.server.root(), time.clock());
        try {
            gc.wait_until_exists("/Bilder/Share/K_1");
            ADD_FAILURE() << "expected a failure";
        } catch (const parvelo::graph::Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "OneDrive ist überlastet (get_item_by_path, HTTP 429)");
        }
        EXPECT_EQ(drive.started_at.size(), 5u);
    }
}

// After a deletion: asked every second until the drive stops finding the item, or the limit.
TEST(Wait, ADeletedItemIsAskedForUntilItIsGoneOrTheLimitHasPassed) {
    struct Row {
        std::vector<int> statuses;
        long long limit_ms;
        std::vector<long long> starts;
    };
    for (const Row& row : {Row{{200, 200, 404}, 30000, {0, 1000, 2000}},
                           Row{std::vector<int>(40, 200), 3000, {0, 1000, 2000}},
                           Row{{404}, 30000, {0}}, Row{{200}, 0, {}}}) {
        FakeTime time;
        ScriptedDrive drive(time, row.statuses);
        GraphClient gc("tok", drive.server.root(), time.clock());
        gc.wait_until_gone("/Bilder/Share/K_1", milliseconds(row.limit_ms));
        EXPECT_EQ(drive.started_at, row.starts) << row.limit_ms;
    }
}

TEST(Wait, TheSystemClockReallyWaits) {
    test::TestServer server(
        [](const httplib::Request&, httplib::Response& res) { test::answer(res, 404, ""); });
    GraphClient gc("tok", server.root());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(gc.wait_until_exists("/Bilder", 0.25, 0.05));
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(250));
    EXPECT_GE(server.seen().size(), 2u);
}

}  // namespace
