// SPDX-License-Identifier: MIT
// A token that the drive refuses with 401 before its expiry: renewed once, the request made once
// more; a second refusal fails as any error status does.
#include <gtest/gtest.h>

#include "graph/graph_client.h"
#include "test_server.h"

namespace {

using parvelo::graph::GraphClient;

const std::string EXPIRED =
    R"({"error":{"code":"InvalidAuthenticationToken","message":"Access token has expired."}})";

std::string authorization(const test::Seen& seen) {
    const auto it = seen.headers.find("Authorization");
    return it == seen.headers.end() ? "<none>" : it->second;
}

// The drive's answers by the token: "Bearer good" is served, any other gets 401.
void drive(const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") != "Bearer good") {
        test::answer(res, 401, EXPIRED);
    } else if (req.method == "DELETE") {
        test::answer(res, 204, "");
    } else if (req.method == "POST") {
        test::answer(res, 201, R"({"link":{"webUrl":"https://1drv.ms/f/x"}})");
    } else {
        test::answer(res, 200, R"({"id":"ITEM1","value":[]})");
    }
}

// Every operation: the refused request, then the same one with the renewed token.
TEST(Renew, A401IsRepeatedOnceWithTheRenewedToken) {
    using Call = std::function<void(GraphClient&)>;
    const std::pair<const char*, Call> calls[] = {
        {"GET", [](GraphClient& gc) { EXPECT_TRUE(gc.get_item_by_path("/Bilder/K 1")); }},
        {"GET", [](GraphClient& gc) { EXPECT_TRUE(gc.wait_until_exists("/Bilder/K 1")); }},
        {"GET", [](GraphClient& gc) { gc.list_permissions("ITEM1"); }},
        {"POST",
         [](GraphClient& gc) {
             EXPECT_EQ(gc.create_link("ITEM1", "view", "2025-03-12T09:04:07Z", "anonymous").web_url,
                       "https://1drv.ms/f/x");
         }},
        {"DELETE", [](GraphClient& gc) { gc.delete_permission("ITEM1", "P1"); }},
        {"DELETE", [](GraphClient& gc) { gc.delete_item("ITEM1"); }},
    };
    for (const auto& [method, call] : calls) {
        test::TestServer server(drive);
        int renewals = 0;
        GraphClient gc("revoked", server.root(), parvelo::WaitClock::system(), [&] {
            ++renewals;
            return std::optional<std::string>("good");
        });
        call(gc);
        // Later requests keep the renewed token and need no renewal.
        gc.list_permissions("ITEM1");

        const auto seen = server.seen();
        SCOPED_TRACE(method);
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(renewals, 1);
        EXPECT_EQ(authorization(seen[0]), "Bearer revoked");
        EXPECT_EQ(authorization(seen[1]), "Bearer good");
        EXPECT_EQ(authorization(seen[2]), "Bearer good");
        EXPECT_EQ(seen[0].method, method);
        EXPECT_EQ(seen[1].method, method);
        EXPECT_EQ(seen[1].target, seen[0].target);
        EXPECT_EQ(seen[1].body, seen[0].body);
    }
}

TEST(Renew, ASecondRefusalOrNoNewTokenFailsAsBefore) {
    struct Case {
        const char* name;
        std::optional<std::string> renewed;
        std::size_t requests;  // of the first look-up
    };
    for (const Case& c : {Case{"refused again", "also-revoked", 2}, Case{"no token", {}, 1}}) {
        SCOPED_TRACE(c.name);
        test::TestServer server(drive);
        int renewals = 0;
        GraphClient gc("revoked", server.root(), parvelo::WaitClock::system(), [&] {
            ++renewals;
            return c.renewed;
        });
        try {
            gc.get_item_by_path("/Bilder");
            ADD_FAILURE() << "accepted";
        } catch (const parvelo::graph::Error& e) {
            EXPECT_EQ(e.status(), 401);
            EXPECT_EQ(e.code(), "InvalidAuthenticationToken");
            EXPECT_EQ(std::string(e.what()).rfind("OneDrive nimmt die Anmeldung nicht an (", 0), 0u)
                << e.what();
        }
        EXPECT_EQ(server.seen().size(), c.requests);
        // Once renewing has not helped, the client does not ask again: a cleanup over many
        // paths would otherwise refresh once for each.
        EXPECT_THROW(gc.list_permissions("ITEM1"), parvelo::graph::Error);
        EXPECT_EQ(server.seen().size(), c.requests + 1);
        EXPECT_EQ(renewals, 1);
    }

    // Without a callback, a 401 fails at once.
    test::TestServer server(drive);
    GraphClient gc("revoked", server.root());
    EXPECT_THROW(gc.delete_item("ITEM1"), parvelo::graph::Error);
    EXPECT_EQ(server.seen().size(), 1u);
}

// Only 401 means the token: other refusals are not renewed.
TEST(Renew, OtherErrorStatusesAreNotRenewed) {
    for (int status : {403, 404, 500}) {
        SCOPED_TRACE(status);
        test::TestServer server([&](const httplib::Request&, httplib::Response& res) {
            test::answer(res, status, "");
        });
        int renewals = 0;
        GraphClient gc("tok", server.root(), parvelo::WaitClock::system(), [&] {
            ++renewals;
            return std::optional<std::string>("good");
        });
        EXPECT_THROW(gc.list_permissions("ITEM1"), parvelo::graph::Error);
        EXPECT_EQ(server.seen().size(), 1u);
        EXPECT_EQ(renewals, 0);
    }
}

}  // namespace
