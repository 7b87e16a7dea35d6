#include <memory>
#include <mutex>

#include "db.h"
#include "db_fixture.h"
#include "graph_client.h"
#include "test_server.h"

namespace {

using test::DbFixture;

class Cleanup : public DbFixture {
  protected:
    void SetUp() override {
        DbFixture::SetUp();
        db::init_db(file);
        for (const char* name : {"A", "B", "C", "D", "E"}) {
            db::add_share(std::string("I") + name, std::string("/Bilder/Share/") + name,
                          "https://1drv.ms/" + std::string(name), "", "view", "anonymous",
                          "2024-03-05T09:04:07", file);
        }
    }

    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& rec : db::list_shares(file)) {
            out.push_back(rec.path);
        }
        return out;
    }

    static std::vector<std::string> looked_up(const test::TestServer& server) {
        std::vector<std::string> out;
        for (const auto& req : server.seen()) {
            out.push_back(req.path.substr(req.path.find(':') + 1));
        }
        return out;
    }

    const std::vector<std::string> all = {"/Bilder/Share/E", "/Bilder/Share/D", "/Bilder/Share/C",
                                          "/Bilder/Share/B", "/Bilder/Share/A"};
};

TEST_F(Cleanup, EveryRecordStaysWhenTheLookUpsFail) {
    struct Row {
        const char* what;
        int status;
        const char* body;
    } rows[] = {
        {"rejected token", 401,
         R"({"error":{"code":"InvalidAuthenticationToken","message":"expired"}})"},
        {"server error", 500, ""},
        {"throttled", 429, ""},
        {"unreadable answer", 200, "<html>portal</html>"},
    };
    for (const Row& row : rows) {
        test::TestServer server([&](const httplib::Request&, httplib::Response& res) {
            res.status = row.status;
            res.set_content(row.body, "application/json");
        });
        graph::GraphClient gc("tok", server.root());
        EXPECT_NO_THROW(db::cleanup_missing(gc, file)) << row.what;
        EXPECT_EQ(paths(), all) << row.what;
        EXPECT_EQ(looked_up(server), all) << row.what;  // every record tried, newest first
    }

    int dead_port = 0;
    {
        test::TestServer gone([](const httplib::Request&, httplib::Response&) {});
        dead_port = gone.port();
    }
    graph::GraphClient offline("tok", "http://127.0.0.1:" + std::to_string(dead_port) + "/v1.0");
    EXPECT_NO_THROW(db::cleanup_missing(offline, file));
    EXPECT_EQ(paths(), all);
}

TEST_F(Cleanup, ExactlyThePathsTheDriveReportsAsAbsentAreDropped) {
    test::TestServer server([](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.path.substr(req.path.rfind('/') + 1);
        if (name == "B" || name == "D") {
            test::answer(res, 404, R"({"error":{"code":"itemNotFound","message":"gone"}})");
        } else if (name == "C") {
            test::answer(res, 503, "");  // unknown: kept
        } else {
            test::answer(res, 200, R"({"id":"I)" + name + R"("})");
        }
    });
    graph::GraphClient gc("tok", server.root());
    const auto before = db::list_shares(file);
    db::cleanup_missing(gc, file);

    EXPECT_EQ(looked_up(server), all);
    const auto after = db::list_shares(file);
    ASSERT_EQ(after.size(), 3u);
    // E, C and A keep their numbers and their order.
    EXPECT_EQ(after[0].id, before[0].id);
    EXPECT_EQ(after[0].path, "/Bilder/Share/E");
    EXPECT_EQ(after[1].id, before[2].id);
    EXPECT_EQ(after[1].path, "/Bilder/Share/C");
    EXPECT_EQ(after[2].id, before[4].id);
    EXPECT_EQ(after[2].path, "/Bilder/Share/A");
}

TEST_F(Cleanup, ADatabaseFailureHalfwayKeepsEarlierDropsAndReachesTheCaller) {
    // Every path is gone; during the second look-up another process locks the database and
    // holds the lock past the store's busy time-out.
    std::mutex mutex;
    std::unique_ptr<test::Locker> locker;
    int lookups = 0;
    test::TestServer server([&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex);
        if (++lookups == 2) {
            locker = std::make_unique<test::Locker>(file);
        }
        test::answer(res, 404, "");
    });
    graph::GraphClient gc("tok", server.root());
    try {
        db::cleanup_missing(gc, file);
        ADD_FAILURE() << "the lock did not reach the caller";
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("delete_share: ", 0), 0u) << text;
        EXPECT_NE(text.find("locked"), std::string::npos) << text;
    }
    {
        std::lock_guard lock(mutex);
        ASSERT_TRUE(locker);
        locker->release();
    }
    EXPECT_EQ(looked_up(server), (std::vector<std::string>{"/Bilder/Share/E", "/Bilder/Share/D"}));
    EXPECT_EQ(paths(), (std::vector<std::string>{"/Bilder/Share/D", "/Bilder/Share/C",
                                                 "/Bilder/Share/B", "/Bilder/Share/A"}));
}

}  // namespace
