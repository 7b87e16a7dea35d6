// SPDX-License-Identifier: MIT
// What the drive client does when the drive says "not now" (429, 503, 504): asks again after the
// pause it asked for, or a growing one, within its bounds; several requests under way share one
// pause; and the listing of a folder's children, page by page.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/progress.h"
#include "graph/graph_client.h"
#include "test_server.h"

namespace {

using parvelo::graph::GraphClient;
using std::chrono::milliseconds;

// Time that moves only when the client pauses; the server may read it from its threads.
struct PausedTime {
    std::atomic<long long> now_ms{0};
    std::vector<milliseconds> pauses;   // touched only by the client's thread
    std::vector<milliseconds> notices;  // what asked_to_wait heard
    bool cancel = false;                // the user cancels in the first pause

    parvelo::WaitClock clock() {
        parvelo::WaitClock c;
        c.now = [this] { return std::chrono::steady_clock::time_point(milliseconds(now_ms)); };
        c.sleep = [this](milliseconds pause) {
            pauses.push_back(pause);
            if (cancel) {
                throw parvelo::Cancelled{};
            }
            now_ms += pause.count();
        };
        c.asked_to_wait = [this](milliseconds pause) { notices.push_back(pause); };
        return c;
    }
};

// "Not now" with Retry-After for the first `refusals` requests, then the answer `ok`.
void refuse_then(httplib::Response& res, std::size_t n, std::size_t refusals, int status,
                 const char* retry_after, int ok_status, const std::string& ok) {
    res.set_header("request-id", "R-" + std::to_string(n + 1));
    if (n < refusals) {
        if (retry_after != nullptr) {
            res.set_header("Retry-After", retry_after);
        }
        test::answer(res, status, R"({"error":{"code":"activityLimitReached"}})");
    } else {
        test::answer(res, ok_status, ok);
    }
}

struct Case {
    const char* name;
    int ok_status;
    std::string ok;
    std::function<std::string(GraphClient&)> call;
};

TEST(Retry, EveryRequestIsAskedAgainAfterThePauseTheDriveAskedFor) {
    const Case cases[] = {
        {"look-up", 200, R"({"id":"I1"})",
         [](GraphClient& gc) { return gc.get_item_by_path("/Bilder/Share/K").value().id; }},
        {"drive id", 200, R"({"id":"D1"})", [](GraphClient& gc) { return gc.drive_id(); }},
        {"permissions", 200, R"({"value":[{"id":"P1"}]})",
         [](GraphClient& gc) { return gc.list_permissions("I1").at(0).id; }},
        {"link", 201, R"({"link":{"webUrl":"https://1drv.ms/x"}})",
         [](GraphClient& gc) {
             return gc.create_link("I1", "view", std::nullopt, "anonymous").web_url;
         }},
        {"permission deletion", 204, "",
         [](GraphClient& gc) {
             gc.delete_permission("I1", "P1");
             return std::string("done");
         }},
        {"item deletion", 204, "",
         [](GraphClient& gc) {
             gc.delete_item("I1");
             return std::string("done");
         }},
        {"children", 200, R"({"value":[{"id":"C1","name":"K"}]})",
         [](GraphClient& gc) { return gc.list_children("/Bilder/Share").value().at(0).name; }},
    };
    const std::string results[] = {"I1", "D1", "P1", "https://1drv.ms/x", "done", "done", "K"};
    for (std::size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE(cases[c].name);
        for (const int status : {429, 503, 504}) {
            SCOPED_TRACE(status);
            std::atomic<std::size_t> n{0};
            test::TestServer server([&](const httplib::Request&, httplib::Response& res) {
                refuse_then(res, n++, 2, status, "3", cases[c].ok_status, cases[c].ok);
            });
            PausedTime time;
            GraphClient gc("tok", server.root(), time.clock());
            EXPECT_EQ(cases[c].call(gc), results[c]);
            const auto seen = server.seen();
            ASSERT_EQ(seen.size(), 3u);
            EXPECT_EQ(seen[1].target, seen[0].target);
            EXPECT_EQ(seen[2].body, seen[0].body);
            EXPECT_EQ(time.pauses,
                      (std::vector<milliseconds>{milliseconds(3000), milliseconds(3000)}));
            // The window hears of each pause, and that it is over.
            EXPECT_EQ(time.notices,
                      (std::vector<milliseconds>{milliseconds(3000), milliseconds(0),
                                                 milliseconds(3000), milliseconds(0)}));
        }
    }
}

TEST(Retry, ItGivesUpAfterItsTriesOrAtAPauseLongerThanItWaits) {
    struct Row {
        const char* retry_after;
        std::size_t requests;
        std::vector<milliseconds> pauses;
    } rows[] = {
        // Five tries, four pauses of a second, then the failure with the last answer's line.
        {"1", 5, std::vector<milliseconds>(4, milliseconds(1000))},
        // A pause longer than a step waits: the failure at once.
        {"120", 1, {}},
        // 25 s, twice, and a third would pass the minute that a request waits at most.
        {"25", 3, std::vector<milliseconds>(2, milliseconds(25000))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.retry_after);
        std::atomic<std::size_t> n{0};
        test::TestServer server([&](const httplib::Request&, httplib::Response& res) {
            refuse_then(res, n++, 100, 503, row.retry_after, 200, "");
        });
        PausedTime time;
        GraphClient gc("tok", server.root(), time.clock());
        try {
            gc.get_item_by_path("/Bilder/Share/K");
            ADD_FAILURE() << "expected a failure";
        } catch (const parvelo::graph::Error& e) {
            // The service's id of the last request, for its support to trace.
            EXPECT_EQ(std::string(e.what()),
                      "OneDrive ist gestört (get_item_by_path, HTTP 503, request-id R-" +
                          std::to_string(row.requests) + ", activityLimitReached)");
            EXPECT_EQ(e.status(), 503);
        }
        EXPECT_EQ(server.seen().size(), row.requests);
        EXPECT_EQ(time.pauses, row.pauses);
    }
}

TEST(Retry, WithoutRetryAfterThePausesGrowAndDoNotLineUp) {
    std::atomic<std::size_t> n{0};
    test::TestServer server([&](const httplib::Request&, httplib::Response& res) {
        refuse_then(res, n++, 4, 429, nullptr, 200, R"({"id":"I1"})");
    });
    PausedTime time;
    GraphClient gc("tok", server.root(), time.clock());
    EXPECT_EQ(gc.get_item_by_path("/Bilder/Share/K").value().id, "I1");
    ASSERT_EQ(time.pauses.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const milliseconds full(1000LL << i);  // 1, 2, 4, 8 s, of which half to all
        EXPECT_GE(time.pauses[i], full / 2) << i;
        EXPECT_LE(time.pauses[i], full) << i;
    }
}

TEST(Retry, CancelInAPauseEndsTheRequest) {
    std::atomic<std::size_t> n{0};
    test::TestServer server([&](const httplib::Request&, httplib::Response& res) {
        refuse_then(res, n++, 100, 429, "30", 200, "");
    });
    PausedTime time;
    time.cancel = true;
    GraphClient gc("tok", server.root(), time.clock());
    EXPECT_THROW(gc.wait_until_exists("/Bilder/Share/K"), parvelo::Cancelled);
    EXPECT_EQ(server.seen().size(), 1u);
    EXPECT_EQ(time.pauses, std::vector<milliseconds>{milliseconds(30000)});
}

TEST(Retry, AConnectionThatNeverOpenedIsAskedAgainEvenForALink) {
    // A port that nobody listens on: the request never left, so any request may go again.
    int port = 0;
    {
        test::TestServer gone([](const httplib::Request&, httplib::Response&) {});
        port = gone.port();
    }
    PausedTime time;
    GraphClient gc("tok", "http://127.0.0.1:" + std::to_string(port) + "/v1.0", time.clock());
    try {
        gc.create_link("I1", "view", std::nullopt, "anonymous");
        ADD_FAILURE() << "expected a failure";
    } catch (const parvelo::graph::Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("OneDrive nicht erreichbar (create_link: ", 0), 0u)
            << e.what();
        EXPECT_EQ(e.status(), 0);
    }
    EXPECT_EQ(time.pauses.size(), 4u);
}

// When one of several look-ups is told to wait, none is started before that pause is over, and
// fewer go out at once after it.
TEST(Retry, LookUpsUnderWayTogetherShareOnePause) {
    PausedTime time;
    std::mutex mutex;
    using Real = std::chrono::steady_clock;
    struct Arrival {
        long long at_ms;  // the client's time
        Real::time_point real;
        bool refused;
    };
    std::vector<Arrival> arrivals;
    bool refused_one = false;
    test::TestServer server([&](const httplib::Request& req, httplib::Response& res) {
        bool refuse = false;
        {
            const std::lock_guard lock(mutex);
            refuse = !refused_one && req.path.find("F 3") != std::string::npos;
            refused_one = refused_one || refuse;
            arrivals.push_back({time.now_ms.load(), Real::now(), refuse});
        }
        if (refuse) {
            // At once, while the others are still under way.
            res.set_header("Retry-After", "2");
            test::answer(res, 429, "");
        } else {
            std::this_thread::sleep_for(milliseconds(40));
            test::answer(res, 200, R"({"id":"I"})");
        }
    });
    GraphClient gc("tok", server.root(), time.clock());
    std::vector<std::string> paths;
    for (int i = 0; i < 24; ++i) {
        paths.push_back("/Bilder/Share/F " + std::to_string(i));
    }
    std::size_t found = 0;
    gc.look_up_all(paths, [&](std::size_t, const parvelo::graph::LookUpResult& result) {
        found += result.answer && result.answer->item ? 1 : 0;
    });
    EXPECT_EQ(found, paths.size());
    EXPECT_EQ(time.pauses, std::vector<milliseconds>{milliseconds(2000)});
    EXPECT_EQ(arrivals.size(), paths.size() + 1);

    // After the refusal, only those already under way (eight lanes at most, give or take one that
    // a stalled machine started before it read the refusal) reach the server before the pause is
    // over; the rest wait for it, and go out half as many at once at first.
    const auto refusal =
        std::find_if(arrivals.begin(), arrivals.end(), [](const Arrival& a) { return a.refused; });
    ASSERT_NE(refusal, arrivals.end());
    const auto during =
        std::count_if(refusal + 1, arrivals.end(), [](const Arrival& a) { return a.at_ms < 2000; });
    EXPECT_LE(during, 10);
    const auto first_after = std::find_if(arrivals.begin(), arrivals.end(),
                                          [](const Arrival& a) { return a.at_ms >= 2000; });
    ASSERT_NE(first_after, arrivals.end());
    // A second wave needs an answer of the first, which takes 40 ms: what arrives within 20 ms
    // of the first is the first wave, half of the eight lanes.
    const auto first_wave = std::count_if(first_after, arrivals.end(), [&](const Arrival& a) {
        return a.real - first_after->real < milliseconds(20);
    });
    EXPECT_LE(first_wave, 4);
    EXPECT_GE(first_wave, 1);
    EXPECT_GE(std::count_if(first_after, arrivals.end(),
                            [](const Arrival& a) { return a.at_ms >= 2000; }),
              8);
}

// Look-ups by id go twenty to a batch; one refused for now inside its batch goes into a later
// one after the pause it was given, and each answer counts as it would on its own.
TEST(Batch, LookUpsByIdGoTwentyToARequestAndARefusalInsideIsAskedAgain) {
    std::atomic<int> refusals{0};
    test::TestServer server([&](const httplib::Request& req, httplib::Response& res) {
        const nlohmann::json batch = nlohmann::json::parse(req.body);
        nlohmann::json responses = nlohmann::json::array();
        for (const auto& inner : batch["requests"]) {
            const std::string url = inner["url"];
            const std::string id =
                url.substr(std::string("/me/drive/items/").size(),
                           url.find('?') - std::string("/me/drive/items/").size());
            nlohmann::json entry{{"id", inner["id"]}};
            const int n = std::stoi(id.substr(1));
            if (n == 7 && refusals++ == 0) {
                entry["status"] = 429;
                entry["headers"] = {{"Retry-After", "2"}};
            } else if (n % 3 == 0) {
                entry["status"] = 404;
                entry["body"] = {{"error", {{"code", "itemNotFound"}}}};
            } else if (n == 11) {
                entry["status"] = 500;
            } else {
                entry["status"] = 200;
                entry["body"] = {{"id", id}, {"name", "F"}};
            }
            responses.push_back(entry);
        }
        test::answer(res, 200, nlohmann::json{{"responses", responses}}.dump());
    });
    PausedTime time;
    GraphClient gc("tok", server.root(), time.clock());
    std::vector<std::string> ids;
    for (int i = 1; i <= 25; ++i) {
        ids.push_back("I" + std::to_string(i));
    }
    std::map<std::size_t, std::string> outcome;
    gc.look_up_items(ids, [&](std::size_t i, const parvelo::graph::LookUpResult& result) {
        EXPECT_TRUE(outcome
                        .emplace(i, result.failure ? "failed"
                                    : result.answer->outcome == parvelo::graph::PathLookup::found
                                        ? "found " + result.answer->item->id
                                        : "not found")
                        .second)
            << "answered twice: " << i;
    });
    ASSERT_EQ(outcome.size(), ids.size());
    EXPECT_EQ(outcome[6], "found I7");  // after its refusal
    EXPECT_EQ(outcome[8], "not found");
    EXPECT_EQ(outcome[10], "failed");
    EXPECT_EQ(outcome[0], "found I1");
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 3u);  // 20 and 5, then the refused one alone
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/v1.0/$batch");
    EXPECT_EQ(nlohmann::json::parse(seen[2].body)["requests"].size(), 1u);
    EXPECT_EQ(time.pauses, std::vector<milliseconds>{milliseconds(2000)});
}

TEST(Children, EveryPageIsFetchedByTheDrivesOwnLinkButOnlyFromThisService) {
    std::string next_host;  // set per run below
    test::TestServer server([&](const httplib::Request& req, httplib::Response& res) {
        if (req.has_param("$skiptoken")) {
            test::answer(res, 200, R"({"value":[{"id":"C3","name":"c"}]})");
        } else {
            test::answer(res, 200,
                         R"({"value":[{"id":"C1","name":"a"},{"id":"C2","name":"b"}],)"
                         R"("@odata.nextLink":")" +
                             next_host + R"(/me/drive/items/X/children?$skiptoken=2"})");
        }
    });
    PausedTime time;
    GraphClient gc("tok", server.root(), time.clock());
    next_host = server.root();
    const auto children = gc.list_children("/Bilder/Share");
    ASSERT_TRUE(children);
    ASSERT_EQ(children->size(), 3u);
    EXPECT_EQ((*children)[2].id, "C3");
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target,
              "/v1.0/me/drive/root:/Bilder/Share:/children?$select=id,name&$top=1000");
    EXPECT_EQ(seen[1].target, "/v1.0/me/drive/items/X/children?$skiptoken=2");

    // A next page elsewhere would get the token: refused before it is asked for.
    next_host = "https://example.org/v1.0";
    EXPECT_THROW(gc.list_children("/Bilder/Share"), parvelo::graph::Error);
    EXPECT_EQ(server.seen().size(), 3u);
}

TEST(Children, AMissingFolderHasNoneAndAnAnswerWithoutAVerdictFails) {
    for (const int status : {404, 202}) {
        test::TestServer server([&](const httplib::Request&, httplib::Response& res) {
            test::answer(res, status, "");
        });
        GraphClient gc("tok", server.root());
        if (status == 404) {
            EXPECT_FALSE(gc.list_children("/Bilder/Share"));
        } else {
            EXPECT_THROW(gc.list_children("/Bilder/Share"), parvelo::graph::Error);
        }
    }
}

}  // namespace
