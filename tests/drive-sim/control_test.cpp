// SPDX-License-Identifier: MIT
// The /_sim/ control API: request log, connection count, faults, reset, cloud-side changes.
#include "sim_fixture.h"

#include <chrono>

namespace fs = std::filesystem;

namespace parvelo::drive_sim::test {

using json = nlohmann::json;
namespace {

using ControlTest = SimFixture;

TEST_F(ControlTest, LogShowsTheRequestsAsSentButNotControlCalls) {
    start();
    fs::create_directories(local("Fotos & Co"));
    // This look-up also signs in, so it accounts for the first three log entries: authorize, token
    // and the look-up itself.
    const std::string id = item_id("/Fotos%20%26%20Co");
    post_json("/v1.0/me/drive/items/" + id + "/createLink",
              {{"type", "view"}, {"scope", "anonymous"}});
    // The fault matches no request; it is here only as a control call that must stay out of the
    // log.
    control("/faults", {{"kind", "status"}, {"path_contains", "never-matches"}});

    const json log = body(http_->Get("/_sim/log"))["requests"];
    ASSERT_EQ(log.size(), 4u);  // authorize, token, look-up, createLink
    EXPECT_EQ(log[1]["method"], "POST");
    EXPECT_NE(log[1]["body"].get<std::string>().find("code_verifier="), std::string::npos);
    // The target is logged as it arrived, still percent-encoded, so a test can check a client's
    // encoding and not just the decoded name.
    EXPECT_EQ(log[2]["target"], "/v1.0/me/drive/root:/Fotos%20%26%20Co");
    EXPECT_EQ(log[2]["status"], 200);
    EXPECT_EQ(log[3]["headers"]["Authorization"], "Bearer " + token());
    // The log keeps a request body as a string, so JSON within it has to be parsed a second time.
    EXPECT_EQ(json::parse(log[3]["body"].get<std::string>())["type"], "view");
    EXPECT_EQ(log[3]["status"], 201);
}

TEST_F(ControlTest, ConnectionsCountTcpConnections) {
    start();
    fs::create_directories(local("f"));
    // Signing in before the reset keeps its connections out of the count; the token itself
    // outlives a plain reset.
    token();
    control("/reset");
    {
        // Five requests on one kept connection count once. The block ends the client, and its
        // connection with it, before the others are made.
        auto keep = client();
        keep->set_keep_alive(true);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(keep->Get("/v1.0/me/drive/root:/f", auth())->status, 200);
        }
    }
    for (int i = 0; i < 3; ++i) {
        // Each round makes a new client and so a new connection: 1 from above and 3 from here give
        // the 4 expected below.
        EXPECT_EQ(client()->Get("/v1.0/me/drive/root:/f", auth())->status, 200);
    }
    const json count = body(http_->Get("/_sim/connections"));
    EXPECT_EQ(count["api"], 4);
    // The total is only held to a lower bound, while the count for the API must be exact and leave
    // control calls such as this one out.
    EXPECT_GE(count["accepted"], 4);
}

TEST_F(ControlTest, FaultsHitTheNextMatchingRequests) {
    start();
    fs::create_directories(local("f"));
    const std::string target = "/v1.0/me/drive/root:/f";
    // The sign-in is done before any fault is set, so that its own requests can't run into one.
    token();

    // A status with a Graph error, twice, for GETs on paths containing "root:/f".
    auto added = control("/faults", {{"kind", "status"},
                                     {"method", "GET"},
                                     {"path_contains", "root:/f"},
                                     {"status", 503},
                                     {"count", 2}});
    ASSERT_EQ(added->status, 201) << added->body;
    // A request that doesn't match must not use up one of the two faults either, or the loop below
    // would see a 200 on its second round.
    EXPECT_EQ(get("/v1.0/me/drive/root:")->status, 200);  // does not match
    for (int i = 0; i < 2; ++i) {
        auto res = get(target);
        EXPECT_EQ(res->status, 503);
        EXPECT_EQ(body(res)["error"]["code"], "serviceNotAvailable");
    }
    // Both faults are spent, so the third matching request goes through.
    EXPECT_EQ(get(target)->status, 200);

    // This one matches by the start of the path, where the others look for a part of it.
    control("/faults", {{"kind", "not_json"}, {"path_prefix", "/v1.0/me/drive/root:"}});
    auto not_json = get(target);
    EXPECT_EQ(not_json->status, 200);
    // With exceptions turned off, the parser marks bad input as discarded. The status stays 200,
    // so a client can notice the fault only by reading the body.
    EXPECT_TRUE(json::parse(not_json->body, nullptr, false).is_discarded());

    control("/faults", {{"kind", "delay"}, {"path_contains", "/f"}, {"delay_ms", 400}});
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(get(target)->status, 200);
    // The steady clock is used because a change of the system time can't shorten the measured
    // wait.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(400));

    control("/faults", {{"kind", "drop"}, {"method", "GET"}, {"path_contains", "root:/f"}});
    auto dropped = get(target);
    // A dropped connection leaves no HTTP answer at all, so the result is empty and has no status
    // to look at.
    EXPECT_FALSE(dropped);
    // No count was given for the drop, and one request used it up.
    EXPECT_EQ(get(target)->status, 200);

    EXPECT_EQ(control("/faults", {{"kind", "explode"}})->status, 400);
}

TEST_F(ControlTest, ThrottlingSaysWhenToAskAgainAndLetsTheRepeatThrough) {
    start();
    fs::create_directories(local("a"));
    fs::create_directories(local("b"));
    token();

    // Each request's first arrival is refused, with and without Retry-After; the repeat passes.
    control("/faults", {{"kind", "status"},
                        {"status", 429},
                        {"retry_after", 3},
                        {"each_once", true},
                        {"path_contains", "root:/a"},
                        {"count", 100}});
    control(
        "/faults",
        {{"kind", "status"}, {"status", 503}, {"each_once", true}, {"path_contains", "root:/b"}});
    // The count of 100 is far from spent after this refusal, so the repeat below passes because of
    // each_once and not because the faults ran out.
    auto throttled = get("/v1.0/me/drive/root:/a");
    EXPECT_EQ(throttled->status, 429);
    EXPECT_EQ(throttled->get_header_value("Retry-After"), "3");
    EXPECT_EQ(body(throttled)["error"]["code"], "activityLimitReached");
    EXPECT_EQ(get("/v1.0/me/drive/root:/a")->status, 200);
    auto unavailable = get("/v1.0/me/drive/root:/b");
    EXPECT_EQ(unavailable->status, 503);
    // The header is sent only when the fault names a waiting time.
    EXPECT_FALSE(unavailable->has_header("Retry-After"));
    EXPECT_EQ(get("/v1.0/me/drive/root:/b")->status, 200);

    // Every drive answer carries a request id, and echoes the client's own.
    auto traced = http_->Get(
        "/v1.0/me/drive", {{"Authorization", "Bearer " + token()}, {"client-request-id", "c-1"}});
    EXPECT_EQ(traced->get_header_value("client-request-id"), "c-1");
    EXPECT_FALSE(traced->get_header_value("request-id").empty());
}

TEST_F(ControlTest, ResetClearsLogCountersAndFaultsAndOptionallyEverything) {
    start();
    fs::create_directories(local("f"));
    const std::string id = item_id("/f");
    // Without a path or method this fault isn't limited to certain requests, so if the reset left
    // it in place, the look-up further down would fail.
    control("/faults", {{"kind", "status"}, {"status", 500}});

    ASSERT_EQ(body(control("/reset"))["reset"], "log");
    // The log and the count are read before the next look-up, which would add to both.
    EXPECT_TRUE(body(http_->Get("/_sim/log"))["requests"].empty());
    EXPECT_EQ(body(http_->Get("/_sim/connections"))["api"], 0);
    EXPECT_TRUE(body(http_->Get("/_sim/faults"))["faults"].empty());
    EXPECT_EQ(item_id("/f"), id);  // items and tokens stay

    ASSERT_EQ(body(control("/reset", {{"all", true}}))["reset"], "all");
    // The fixture still sends its old token here, which the full reset has made unknown.
    EXPECT_EQ(item("/f")->status, 401);
    // Forgetting the stored token makes the next call sign in again; otherwise it would keep
    // sending the dead one.
    token_.clear();
    const std::string fresh = item_id("/f");
    EXPECT_FALSE(fresh.empty());
    // The local folder hasn't changed, yet its item is new: the full reset forgot the ids as well.
    EXPECT_NE(fresh, id);
}

TEST_F(ControlTest, CloudSideChangesWithoutTouchingTheLocalFolder) {
    start();
    fs::create_directories(local("Bilder/f"));
    const std::string id = item_id("/Bilder/f");

    // The entry can be named by its path, as here, or by its item id, as for the link below.
    auto grant = control("/permissions", {{"path", "/Bilder/f"},
                                          {"grant", {{"name", "Anna"}, {"roles", {"read"}}}}});
    ASSERT_EQ(grant->status, 201) << grant->body;
    EXPECT_FALSE(body(grant).contains("link"));
    auto link = control("/permissions",
                        {{"item_id", id}, {"link", {{"type", "edit"}, {"scope", "anonymous"}}}});
    ASSERT_EQ(link->status, 201);

    const json list = body(get("/v1.0/me/drive/items/" + id + "/permissions"))["value"];
    // The owner's permission comes first, then the two added here in the order they were made.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1]["grantedTo"]["user"]["displayName"], "Anna");
    EXPECT_EQ(list[2]["link"]["type"], "edit");
    auto reuse = post_json("/v1.0/me/drive/items/" + id + "/createLink",
                           {{"type", "edit"}, {"scope", "anonymous"}});
    // A link made on the cloud side counts as existing for createLink too: 200 and the same id,
    // where a new link would answer 201.
    EXPECT_EQ(reuse->status, 200);
    EXPECT_EQ(body(reuse)["id"], body(link)["id"]);

    // A link whose expiry has passed no longer opens its page.
    auto old =
        control("/permissions",
                {{"path", "/Bilder/f"},
                 {"link", {{"type", "view"}, {"expirationDateTime", "2000-01-01T00:00:00Z"}}}});
    ASSERT_EQ(old->status, 201);
    const std::string old_url = body(old)["link"]["webUrl"];
    // Link addresses are absolute, so the base address is cut off to leave the path. An expired
    // link answers 410, unlike the 404 of a link whose item was deleted.
    EXPECT_EQ(http_->Get(old_url.substr(sim_->base_url().size()).c_str())->status, 410);
    const std::string edit_url = body(link)["link"]["webUrl"];
    EXPECT_EQ(http_->Get(edit_url.substr(sim_->base_url().size()).c_str())->status, 200);

    EXPECT_EQ(control("/delete", {{"path", "/Bilder/f"}})->status, 200);
    EXPECT_EQ(http_->Get(edit_url.substr(sim_->base_url().size()).c_str())->status, 404);
    EXPECT_EQ(item("/Bilder/f")->status, 404);
    EXPECT_TRUE(fs::is_directory(local("Bilder/f")));
    // The local folder still stands, but that doesn't bring the item back, so a second delete
    // finds nothing.
    EXPECT_EQ(control("/delete", {{"path", "/Bilder/f"}})->status, 404);
}

TEST_F(ControlTest, SettingsAndTokenExpiryApplyAtRunTime) {
    start();
    token();
    ASSERT_EQ(control("/settings", {{"sync_delay", 30}})->status, 200);
    fs::create_directories(local("neu"));
    EXPECT_EQ(item("/neu")->status, 404);
    // The folder has already been looked up and hidden under the long delay. Setting it to 0 must
    // show the folder at once, so the delay can't be fixed when a folder is first seen.
    control("/settings", {{"sync_delay", 0}});
    EXPECT_EQ(item("/neu")->status, 200);

    ASSERT_EQ(control("/expire-tokens")->status, 200);
    // The fixture goes on using its stored token. The message has to say "expired", as the status
    // alone wouldn't tell this from an unknown token.
    auto res = item("/neu");
    EXPECT_EQ(res->status, 401);
    EXPECT_NE(body(res)["error"]["message"].get<std::string>().find("expired"), std::string::npos);
}

TEST_F(ControlTest, StopDoesNotWaitForIdleKeepAliveConnections) {
    start();
    auto keep = client();
    keep->set_keep_alive(true);
    // The request is what opens the connection; keep-alive then leaves it open and idle while the
    // server stops.
    ASSERT_EQ(keep->Get("/_sim/connections")->status, 200);
    const auto before = std::chrono::steady_clock::now();
    sim_->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
}

}  // namespace
}  // namespace parvelo::drive_sim::test
