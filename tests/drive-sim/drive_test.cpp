// SPDX-License-Identifier: MIT
// The drive API: visibility, ids, path encoding, permissions, createLink, deletions.
#include "sim_fixture.h"

#include <chrono>
#include <thread>

namespace fs = std::filesystem;

namespace parvelo::drive_sim::test {

using json = nlohmann::json;
namespace {

using DriveTest = SimFixture;

TEST_F(DriveTest, NewFolderAppearsOnlyAfterTheSyncDelay) {
    Options options;
    // The delay is in seconds; the wait below is 1300 ms, which leaves 300 ms to spare.
    options.sync_delay = 1.0;
    start(options);
    fs::create_directories(local("Bilder/Share/Neu"));
    root_.write("Bilder/Share/Neu/a.jpg", "12345");

    // This must run within the first second after the folder was made, or it would already be
    // visible.
    EXPECT_EQ(item("/Bilder/Share/Neu")->status, 404);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    auto res = item("/Bilder/Share/Neu");
    ASSERT_EQ(res->status, 200) << res->body;
    const json j = body(res);
    EXPECT_EQ(j["name"], "Neu");
    EXPECT_EQ(j["parentReference"]["path"], "/drive/root:/Bilder/Share");
    EXPECT_EQ(j["folder"]["childCount"], 1);
    // A folder's size is that of its contents, here the five bytes of a.jpg.
    EXPECT_EQ(j["size"], 5);
}

// A sync client uploads a folder's files one after another: the folder shows at once, its files
// by name one upload delay apart, and a file once shown stays shown when another sorts before it.
TEST_F(DriveTest, FilesOfAFolderShowOneAfterAnother) {
    Options options;
    // Wide enough that a slow first request (under Wine, on a loaded machine) stays in its slot.
    options.upload_delay = 1.2;
    start(options);
    // The files are written out of order on purpose: they must appear by name, not in the order
    // they were made.
    for (const char* name : {"c.jpg", "a.jpg", "b.jpg"}) {
        root_.write(std::string("Bilder/Share/Neu/") + name, "1");
    }
    // Lists the names that the folder's children show at the moment of the call, in the order of
    // the answer.
    const auto shown = [this] {
        const json page = body(get("/v1.0/me/drive/root:/Bilder/Share/Neu:/children"));
        std::vector<std::string> names;
        for (const auto& child : page["value"]) {
            names.push_back(child["name"].get<std::string>());
        }
        return names;
    };
    EXPECT_EQ(item("/Bilder/Share/Neu")->status, 200);
    EXPECT_EQ(shown(), std::vector<std::string>{});
    // A file still waiting is hidden from a direct look-up as well, not just from the listing.
    EXPECT_EQ(item("/Bilder/Share/Neu/a.jpg")->status, 404);
    // The slots end at 1.2, 2.4, 3.6 and 4.8 seconds. A wait of 1.8 falls midway between the first
    // two, with 0.6 seconds to spare on either side, so just one file is up.
    std::this_thread::sleep_for(std::chrono::milliseconds(1800));
    EXPECT_EQ(shown(), std::vector<std::string>{"a.jpg"});
    // Sorts first: it goes up before b and c, and a stays shown.
    root_.write("Bilder/Share/Neu/0.pdf", "1");
    // Now about 4.2 seconds have passed, again midway between two slots: three files are up and
    // c.jpg is still to come.
    std::this_thread::sleep_for(std::chrono::milliseconds(2400));
    EXPECT_EQ(shown(), (std::vector<std::string>{"0.pdf", "a.jpg", "b.jpg"}));
}

TEST_F(DriveTest, IdsAreStableAndAddressTheSameItem) {
    start();
    root_.write("Bilder/Share/x/a.jpg", "abc");
    const std::string folder = item_id("/Bilder/Share/x");
    const std::string file = item_id("/Bilder/Share/x/a.jpg");
    EXPECT_FALSE(folder.empty());
    // Checked so that the comparisons of ids can't be met by one id shared by everything.
    EXPECT_NE(folder, file);
    // Asking again must not issue a new id.
    EXPECT_EQ(item_id("/Bilder/Share/x"), folder);

    // The way back from id to item has to reach the same file as its path did.
    const json by_id = body(get("/v1.0/me/drive/items/" + file));
    EXPECT_EQ(by_id["id"], file);
    EXPECT_EQ(by_id["name"], "a.jpg");
    EXPECT_EQ(by_id["size"], 3);
    EXPECT_TRUE(by_id.contains("file"));
    // The parent's id is the very one that a look-up of the folder's path gives, so a client can
    // climb from a file to its folder.
    EXPECT_EQ(by_id["parentReference"]["id"], folder);
}

// An item is the local entry, told by its identity on the file system, not its path: a file
// written anew under its name (a temporary file renamed over it) is a new version of the same
// item; a folder put in another one's place is a new item, and the old id is gone.
TEST_F(DriveTest, AnItemFollowsTheLocalEntryNotItsPath) {
    start();
    root_.write("Bilder/x/a.jpg", "abc");
    const std::string folder = item_id("/Bilder/x");
    const std::string file = item_id("/Bilder/x/a.jpg");

    root_.write("Bilder/x/a.jpg.neu", "abcdef");
    // The rename replaces the file that had the name, so another file system entry now stands at
    // the old path.
    fs::rename(local("Bilder/x/a.jpg.neu"), local("Bilder/x/a.jpg"));
    EXPECT_EQ(item_id("/Bilder/x/a.jpg"), file);
    // The size goes from 3 to 6, which shows that the new content is served under the kept id and
    // not a stale answer.
    EXPECT_EQ(body(item("/Bilder/x/a.jpg"))["size"], 6);

    // The old folder still exists while the new one is made, so the two cannot share an identity.
    fs::rename(local("Bilder/x"), local("Bilder/alt"));
    fs::create_directories(local("Bilder/x"));
    const std::string again = item_id("/Bilder/x");
    EXPECT_FALSE(again.empty());
    EXPECT_NE(again, folder);
    // The old id doesn't lead to the new folder at the same path, nor to the old one, which lives
    // on as Bilder/alt.
    EXPECT_EQ(get("/v1.0/me/drive/items/" + folder)->status, 404);
}

TEST_F(DriveTest, ChildrenComeInPagesWithTheSelectedMembers) {
    start();
    // Made out of order so that the sorting by name is put to the test.
    for (const char* name : {"c", "a", "b", "d", "e"}) {
        fs::create_directories(local(std::string("Bilder/Share/") + name));
    }
    root_.write("Bilder/Share/f.txt", "x");

    // Five folders and a file by name, two to a page; nextLink is used as it is.
    std::vector<std::string> names;
    std::string next = "/v1.0/me/drive/root:/Bilder/Share:/children?$top=2&$select=id,name";
    int pages = 0;
    // Follows the links until a page comes without one.
    while (!next.empty()) {
        const json page = body(get(next));
        // An error answer must end the test here: reading a missing member of a constant JSON
        // object is undefined.
        ASSERT_TRUE(page.contains("value")) << page.dump();
        for (const json& child : page["value"]) {
            EXPECT_EQ(child.size(), 2u) << child.dump();  // id and name only
            names.push_back(child["name"]);
            // The id in a listing must be the one that a look-up by path gives. The names here
            // need no percent-encoding, so they can be joined to the path as they are.
            EXPECT_EQ(item_id("/Bilder/Share/" + child["name"].get<std::string>()), child["id"]);
        }
        // A page without the link yields the empty string, which ends the loop.
        next = page.value("@odata.nextLink", "");
        if (!next.empty()) {
            // The link is absolute, while the client takes a path, so the base address is cut off.
            next = next.substr(sim_->base_url().size());
        }
        ++pages;
    }
    // Six entries at two a page make exactly three pages. The last one is full but must not carry
    // a link, or a fourth, empty page would be counted.
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d", "e", "f.txt"}));

    // By the folder's id, the default page holds them all, with every member.
    const json all = body(get("/v1.0/me/drive/items/" + item_id("/Bilder/Share") + "/children"));
    ASSERT_EQ(all["value"].size(), 6u);
    EXPECT_TRUE(all["value"][0].contains("folder"));
    EXPECT_FALSE(all.contains("@odata.nextLink"));
    // A folder that doesn't exist is an error, not an empty listing.
    EXPECT_EQ(get("/v1.0/me/drive/root:/Nirgends:/children")->status, 404);
}

TEST_F(DriveTest, ABatchAnswersEachOfItsRequestsAsOnItsOwn) {
    start();
    fs::create_directories(local("Bilder/Share/a"));
    const std::string id = item_id("/Bilder/Share/a");
    // The addresses inside a batch leave out the "/v1.0" that the batch call itself carries. One
    // item exists and the other doesn't, to show that a failure stays with its own request.
    const json batch = {{"requests",
                         {{{"id", "1"}, {"method", "GET"}, {"url", "/me/drive/items/" + id}},
                          {{"id", "2"}, {"method", "GET"}, {"url", "/me/drive/items/nope"}}}}};
    const json answer = body(post_json("/v1.0/$batch", batch));
    ASSERT_EQ(answer["responses"].size(), 2u) << answer.dump();
    EXPECT_EQ(answer["responses"][0]["status"], 200);
    EXPECT_EQ(answer["responses"][0]["body"]["id"], id);
    EXPECT_EQ(answer["responses"][1]["status"], 404);
    EXPECT_EQ(answer["responses"][1]["body"]["error"]["code"], "itemNotFound");

    json too_many = {{"requests", json::array()}};
    // Graph takes at most 20 requests in a batch; 21 is the first number over it, and the whole
    // batch is refused although each request in it would be valid.
    for (int i = 0; i < 21; ++i) {
        too_many["requests"].push_back(
            {{"id", std::to_string(i)}, {"method", "GET"}, {"url", "/me/drive/items/" + id}});
    }
    EXPECT_EQ(post_json("/v1.0/$batch", too_many)->status, 400);
}

TEST_F(DriveTest, MissingItemsAnswer404WithAGraphError) {
    start();
    fs::create_directories(local("Bilder"));
    // The same error is due by path, by id and for something below a missing id.
    for (const std::string target :
         {"/v1.0/me/drive/root:/Bilder/fehlt", "/v1.0/me/drive/items/NOPE!1",
          "/v1.0/me/drive/items/NOPE!1/permissions"}) {
        auto res = get(target);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404) << target;
        EXPECT_EQ(body(res)["error"]["code"], "itemNotFound") << target;
    }
}

TEST_F(DriveTest, DrivePathsMustArrivePercentEncoded) {
    start();
    fs::create_directories(local("Fotos & Co (Müller)/Ä"));
    fs::create_directories(local("a b"));
    // The folders behind these paths exist, so a 400 is about the way a path is written. In
    // "M%C3ller" the byte C3 opens a two-byte character, but "l" can't be its second byte.
    // "a%2Fb", decoded before it is split, would pass for the two segments "a" and "b".
    const struct {
        std::string encoded;
        int status;
    } cases[] = {
        {"/Fotos%20%26%20Co%20%28M%C3%BCller%29", 200},
        {"/Fotos%20%26%20Co%20%28M%c3%bcller%29/%C3%84", 200},  // lower-case hex is fine
        {"/Fotos%20%26%20Co%20%28M%C3%BCller%29:", 200},        // Graph's closing colon
        {"/Fotos%20&%20Co%20%28M%C3%BCller%29", 400},           // raw reserved character
        {"/Fotos%20%26%20Co%20(M%C3%BCller)", 400},
        {"/Fotos%20%26%20Co%20%28M\xC3\xBCller%29", 400},  // raw non-ASCII bytes
        {"/Fotos%20%26%20Co%20%28M%C3ller%29", 400},       // broken UTF-8
        {"/Fotos%2", 400},                                 // broken escape
        {"/a%2Fb", 400},                                   // "/" inside a segment
        {"/a%20b/..", 400},
        {"//a%20b", 400},
        {"/a%20b", 200},
    };
    for (const auto& c : cases) {
        // The path is passed on as written in the table, so the spelling is what gets tested.
        auto res = item(c.encoded);
        ASSERT_TRUE(res) << c.encoded;
        EXPECT_EQ(res->status, c.status) << c.encoded << ": " << res->body;
    }
}

TEST_F(DriveTest, RawSpaceInTheRequestLineIsRefused) {
    start();
    fs::create_directories(local("a b"));
    // Spaces part the method, target and version in a request line, so a raw one leaves a part too
    // many. The server still has to answer, not just close the connection.
    auto res = item("/a b");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
}

TEST_F(DriveTest, CreateLinkReusesALinkOfTheSameTypeAndScope) {
    start();
    fs::create_directories(local("Bilder/Share/f"));
    const std::string id = item_id("/Bilder/Share/f");
    const std::string create = "/v1.0/me/drive/items/" + id + "/createLink";

    // A link that is newly made answers 201; one that already existed answers 200, as further
    // down.
    auto first = post_json(create, {{"type", "view"}, {"scope", "anonymous"}});
    ASSERT_EQ(first->status, 201) << first->body;
    const json view = body(first);
    EXPECT_EQ(view["link"]["type"], "view");
    EXPECT_EQ(view["link"]["scope"], "anonymous");
    EXPECT_EQ(view["roles"], json::array({"read"}));
    EXPECT_EQ(view["link"]["webUrl"].get<std::string>().rfind(sim_->base_url() + "/s/", 0), 0u);
    EXPECT_FALSE(view.contains("expirationDateTime"));

    // Type and scope alone decide about reuse. The expiry in this request differs from the first
    // link's, which has none, and still doesn't lead to a second link.
    auto again = post_json(
        create,
        {{"type", "view"}, {"scope", "anonymous"}, {"expirationDateTime", "2031-01-01T00:00:00Z"}});
    EXPECT_EQ(again->status, 200);
    EXPECT_EQ(body(again)["id"], view["id"]);

    // Another type does make a new link. This one keeps the expiry it was asked for and gives the
    // role "write", where a view link gives "read".
    auto edit = post_json(
        create,
        {{"type", "edit"}, {"scope", "anonymous"}, {"expirationDateTime", "2031-01-01T00:00:00Z"}});
    ASSERT_EQ(edit->status, 201);
    EXPECT_EQ(body(edit)["expirationDateTime"], "2031-01-01T00:00:00Z");
    EXPECT_EQ(body(edit)["roles"], json::array({"write"}));
    EXPECT_NE(body(edit)["id"], view["id"]);

    // The owner's permission comes first and has no link.
    const json list = body(get("/v1.0/me/drive/items/" + id + "/permissions"))["value"];
    // One entry for the owner and two links: the repeated request must not have added a third.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["roles"], json::array({"owner"}));
    EXPECT_FALSE(list[0].contains("link"));
    EXPECT_EQ(list[1]["id"], view["id"]);
    EXPECT_EQ(list[2]["id"], body(edit)["id"]);

    // The link's page names the item.
    httplib::Client browser(sim_->base_url());
    auto page =
        browser.Get(view["link"]["webUrl"].get<std::string>().substr(sim_->base_url().size()));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<h1>f</h1>"), std::string::npos);
}

TEST_F(DriveTest, CreateLinkRefusesBadBodies) {
    start();
    fs::create_directories(local("f"));
    const std::string create = "/v1.0/me/drive/items/" + item_id("/f") + "/createLink";
    // In turn: an unknown type, no type, an unknown scope, a date that isn't one, and a body that
    // is valid JSON but not an object.
    for (const json& bad :
         {json{{"type", "print"}, {"scope", "anonymous"}}, json{{"scope", "anonymous"}},
          json{{"type", "view"}, {"scope", "world"}},
          json{{"type", "view"}, {"expirationDateTime", "morgen"}}, json::array()}) {
        auto res = post_json(create, bad);
        EXPECT_EQ(res->status, 400) << bad.dump();
        EXPECT_EQ(body(res)["error"]["code"], "invalidRequest");
    }
    // Sent without the helper, which takes a JSON value and so couldn't send text that doesn't
    // parse.
    auto res = http_->Post(create.c_str(), auth(), "{nope", "application/json");
    EXPECT_EQ(res->status, 400);
}

TEST_F(DriveTest, DeletedItemsAnswer404WhileTheLocalFolderRemains) {
    start();
    root_.write("Bilder/Share/f/a.jpg", "x");
    const std::string id = item_id("/Bilder/Share/f");
    const std::string items = "/v1.0/me/drive/items/" + id;
    const json link =
        body(post_json(items + "/createLink", {{"type", "view"}, {"scope", "anonymous"}}));
    // The owner's permission is the first in the list, and its id is needed to try removing it.
    const json owner = body(get(items + "/permissions"))["value"][0];

    // The permission exists but can't be removed, so the answer is 403 and not 404.
    EXPECT_EQ(del(items + "/permissions/" + owner["id"].get<std::string>())->status, 403);
    EXPECT_EQ(del(items + "/permissions/" + link["id"].get<std::string>())->status, 204);
    EXPECT_EQ(del(items + "/permissions/" + link["id"].get<std::string>())->status, 404);
    // The link is gone and the owner's entry remains after the refused attempt.
    EXPECT_EQ(body(get(items + "/permissions"))["value"].size(), 1u);

    // From here on the item is gone in the cloud only: by path, by id, with its contents and its
    // permissions, while the files on disk stay.
    EXPECT_EQ(del(items)->status, 204);
    EXPECT_TRUE(fs::exists(local("Bilder/Share/f/a.jpg")));
    EXPECT_EQ(item("/Bilder/Share/f")->status, 404);
    EXPECT_EQ(item("/Bilder/Share/f/a.jpg")->status, 404);
    EXPECT_EQ(get(items)->status, 404);
    EXPECT_EQ(get(items + "/permissions")->status, 404);
    EXPECT_EQ(del(items)->status, 404);
    // The deletion reaches down to the contents but not up to the parent.
    EXPECT_EQ(item("/Bilder/Share")->status, 200);

    // Once the local folder is gone, the same path made again is a new item.
    fs::remove_all(local("Bilder/Share/f"));
    // Asked while nothing stands at the path, so the server has handled a request in the gap
    // before the folder is made again.
    EXPECT_EQ(item("/Bilder/Share/f")->status, 404);
    fs::create_directories(local("Bilder/Share/f"));
    const std::string again = item_id("/Bilder/Share/f");
    // Needed beside the next check, as an empty id would also differ from the old one.
    EXPECT_FALSE(again.empty());
    EXPECT_NE(again, id);
}

TEST_F(DriveTest, GraphNeedsAValidBearerToken) {
    Options options;
    // One second, so that the token can run out within the test.
    options.token_lifetime = 1;
    start(options);
    fs::create_directories(local("f"));
    const std::string target = "/v1.0/me/drive/root:/f";
    const std::string expiring = token();
    // The token has to work first; only then do the refusals below speak of the header and not of
    // a bad token.
    ASSERT_EQ(get(target)->status, 200);

    // The last case sends a token that was issued, under the wrong scheme, so a server that looked
    // only at the token would let it through.
    const struct {
        const char* label;
        httplib::Headers headers;
    } cases[] = {
        {"no header", {}},
        {"unknown token", {{"Authorization", "Bearer not-issued-here"}}},
        {"not bearer", {{"Authorization", "Basic " + expiring}}},
    };
    for (const auto& c : cases) {
        auto res = http_->Get(target.c_str(), c.headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 401) << c.label;
        EXPECT_EQ(body(res)["error"]["code"], "InvalidAuthenticationToken") << c.label;
    }
    // Just past the lifetime of one second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    auto expired = get(target);
    EXPECT_EQ(expired->status, 401);
    // Status 401 covers unknown and expired tokens alike, so the message has to tell a client
    // which of the two it is.
    EXPECT_NE(body(expired)["error"]["message"].get<std::string>().find("expired"),
              std::string::npos);
}

}  // namespace
}  // namespace parvelo::drive_sim::test
