// SPDX-License-Identifier: MIT
// Many look-ups at once: each path gets its own answer, several are under way together over a few
// kept-alive connections, and a refused token is renewed once for all of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>

#include "graph/graph_client.h"
#include "test_server.h"

namespace {

using parvelo::graph::GraphClient;
using parvelo::graph::LookUpResult;
using parvelo::graph::PathLookup;

// Counts the requests under way at the server and keeps the highest count seen.
struct InFlight {
    std::atomic<int> now{0};
    std::atomic<int> most{0};
    void enter() {
        const int n = ++now;
        int seen = most.load();
        while (n > seen && !most.compare_exchange_weak(seen, n)) {
        }
    }
    void leave() { --now; }
};

std::string share(std::size_t i) {
    return "/Bilder/Share/F " + std::to_string(i);
}

// Collects every answer by its index; an index answered twice is a fault.
std::map<std::size_t, LookUpResult> look_up_all(GraphClient& gc,
                                                const std::vector<std::string>& paths) {
    std::map<std::size_t, LookUpResult> results;
    gc.look_up_all(paths, [&](std::size_t i, const LookUpResult& result) {
        EXPECT_TRUE(results.emplace(i, result).second) << "answered twice: " << i;
    });
    return results;
}

TEST(LookUpAll, OverlappingLookUpsEachGetTheirOwnAnswer) {
    InFlight in_flight;
    // Path i: found, not found, a server error or a 202, by i % 4; the later ones answer sooner,
    // so the answers come back out of order.
    test::TestServer server([&](const httplib::Request& req, httplib::Response& res) {
        in_flight.enter();
        const std::string prefix = "/v1.0/me/drive/root:/Bilder/Share/F ";
        const std::size_t i = std::stoul(req.path.substr(prefix.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(120 - 4 * static_cast<int>(i)));
        switch (i % 4) {
            case 0:
                test::answer(res, 200, R"({"id":"I)" + std::to_string(i) + R"("})");
                break;
            case 1:
                test::answer(res, 404, R"({"error":{"code":"itemNotFound"}})");
                break;
            case 2:
                test::answer(res, 500, R"({"error":{"code":"generalException"}})");
                break;
            default:
                test::answer(res, 202, "");
        }
        in_flight.leave();
    });
    std::atomic<int> ticks{0};
    parvelo::WaitClock clock = parvelo::WaitClock::system();
    clock.tick = [&] { ++ticks; };
    GraphClient gc("T", server.root(), clock);
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < 24; ++i) {
        paths.push_back(share(i));
    }

    const auto results = look_up_all(gc, paths);
    ASSERT_EQ(results.size(), paths.size());
    for (const auto& [i, result] : results) {
        if (i % 4 == 2) {
            ASSERT_TRUE(result.failure) << i;
            EXPECT_EQ(result.failure->status(), 500) << i;
            EXPECT_FALSE(result.answer) << i;
            continue;
        }
        ASSERT_TRUE(result.answer) << i;
        EXPECT_FALSE(result.failure) << i;
        const PathLookup::Outcome expected[] = {PathLookup::found, PathLookup::not_found,
                                                PathLookup::other, PathLookup::other};
        EXPECT_EQ(result.answer->outcome, expected[i % 4]) << i;
        if (i % 4 == 0) {
            ASSERT_TRUE(result.answer->item) << i;
            EXPECT_EQ(result.answer->item->id, "I" + std::to_string(i));
        }
    }
    EXPECT_GE(in_flight.most.load(), 4);
    EXPECT_LE(in_flight.most.load(), static_cast<int>(parvelo::graph::LOOK_UPS_IN_FLIGHT));
    EXPECT_GT(ticks.load(), 0);  // the window kept its word while they ran

    // A few kept-alive connections carry them all, and later requests of the client too.
    EXPECT_TRUE(gc.look_up(share(0)).item);
    std::set<int> connections;
    for (const test::Seen& seen : server.seen()) {
        connections.insert(seen.remote_port);
        // Encoded as a single look-up encodes its path.
        EXPECT_NE(seen.target.find("/Bilder/Share/F%20"), std::string::npos) << seen.target;
    }
    EXPECT_LE(connections.size(), parvelo::graph::LOOK_UPS_IN_FLIGHT);
}

std::string authorization(const test::Seen& seen) {
    const auto it = seen.headers.find("Authorization");
    return it == seen.headers.end() ? "<none>" : it->second;
}

TEST(LookUpAll, ARefusedTokenIsRenewedOnceForAllAndEachRefusedLookUpRepeatedOnce) {
    test::TestServer server([](const httplib::Request& req, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (req.get_header_value("Authorization") != "Bearer good") {
            test::answer(res, 401, R"({"error":{"code":"InvalidAuthenticationToken"}})");
        } else {
            test::answer(res, 200, R"({"id":"I"})");
        }
    });
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < 12; ++i) {
        paths.push_back(share(i));
    }
    const std::pair<const char*, std::optional<std::string>> rows[] = {
        {"renewed", "good"}, {"nothing to renew with", std::nullopt}};
    for (const auto& [what, renewed] : rows) {
        const std::size_t seen_before = server.seen().size();
        int renewals = 0;
        GraphClient gc("revoked", server.root(), parvelo::WaitClock::system(), [&] {
            ++renewals;
            return renewed;
        });
        const auto results = look_up_all(gc, paths);
        ASSERT_EQ(results.size(), paths.size()) << what;
        EXPECT_EQ(renewals, 1) << what;
        for (const auto& [i, result] : results) {
            if (renewed) {
                ASSERT_TRUE(result.answer) << what << i;
                EXPECT_EQ(result.answer->outcome, PathLookup::found) << what << i;
            } else {
                ASSERT_TRUE(result.failure) << what << i;
                EXPECT_EQ(result.failure->status(), 401) << what << i;
            }
        }
        // Each path at most twice: once refused, once with the new token.
        std::map<std::string, int> tries;
        int with_new_token = 0;
        const auto seen = server.seen();
        for (std::size_t k = seen_before; k < seen.size(); ++k) {
            ++tries[seen[k].path];
            with_new_token += authorization(seen[k]) == "Bearer good";
        }
        EXPECT_EQ(tries.size(), paths.size()) << what;
        for (const auto& [path, n] : tries) {
            EXPECT_LE(n, renewed ? 2 : 1) << what << path;
        }
        EXPECT_EQ(with_new_token, renewed ? 12 : 0) << what;
    }
}

TEST(LookUpAll, WhatTheCallerThrowsStopsTheRestAndTheClientGoesOn) {
    std::atomic<int> served{0};
    test::TestServer server([&](const httplib::Request&, httplib::Response& res) {
        ++served;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        test::answer(res, 404, "");
    });
    GraphClient gc("T", server.root());
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < 40; ++i) {
        paths.push_back(share(i));
    }
    struct Stop {};
    int answered = 0;
    EXPECT_THROW(gc.look_up_all(paths,
                                [&](std::size_t, const LookUpResult&) {
                                    if (++answered == 3) {
                                        throw Stop{};
                                    }
                                }),
                 Stop);
    EXPECT_EQ(answered, 3);
    EXPECT_LT(served.load(), 40);  // the rest was never sent
    EXPECT_EQ(gc.look_up(share(0)).outcome, PathLookup::not_found);

    // Plain http to another host is refused for every path, and nothing is sent.
    GraphClient other_host("T", "http://example.com/v1.0");
    const auto results = look_up_all(other_host, {share(1), share(2)});
    ASSERT_EQ(results.size(), 2u);
    for (const auto& [i, result] : results) {
        ASSERT_TRUE(result.failure) << i;
        EXPECT_NE(std::string(result.failure->what()).find("nicht zulässig"), std::string::npos)
            << result.failure->what();
    }
}

}  // namespace
