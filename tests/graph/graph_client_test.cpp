// SPDX-License-Identifier: MIT
#include "graph/graph_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <thread>

#include "graph/answers.h"
#include "test_server.h"

namespace {

using parvelo::graph::GraphClient;

// get_item and look_up send the same request; they differ in what call() reads from the answer. A
// new enumerator needs a case in op_name(), call() and request_of(), which have no default branch.
enum class Op { get_item, look_up, list_permissions, create_link, delete_permission, delete_item };

// The operation's name as the failure texts carry it. Both look-ups go by get_item_by_path, so a
// look_up answered with 503 must fail with "(get_item_by_path, HTTP 503".
const char* op_name(Op op) {
    switch (op) {
        case Op::get_item:
        case Op::look_up:
            return "get_item_by_path";
        case Op::list_permissions:
            return "list_permissions";
        case Op::create_link:
            return "create_link";
        case Op::delete_permission:
            return "delete_permission";
        case Op::delete_item:
            return "delete_item";
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return "";
}

// A decoded answer as text, so that the tables can say what each answer must give.
std::string shown(const std::optional<parvelo::graph::DriveItem>& item) {
    // The path is shown only when the answer gave one: ITEM has no parentReference and becomes
    // "item ITEM1", while an item K_1 in the drive's root becomes "item ITEM1 at /K_1".
    return item ? "item " + item->id + (item->path.empty() ? "" : " at " + item->path) : "none";
}

// Entries follow each other without a separator, in the order of the list. Members missing from a
// link leave their blanks standing, so a link without webUrl reads "[p1 anonymous view ]" and an
// entry without id starts with "[ ".
std::string shown(const std::vector<parvelo::graph::Permission>& permissions) {
    std::string out;
    for (const auto& p : permissions) {
        out += "[" + p.id +
               (p.link ? " " + p.link->scope + " " + p.link->type + " " + p.link->web_url
                       : std::string(" no link")) +
               (p.inherited ? " inherited" : "") +
               (p.expiration.empty() ? std::string() : " until " + p.expiration) + "]";
    }
    // An empty list gets words of its own, so a table row can't confuse it with a missing
    // expectation.
    return out.empty() ? "no permissions" : out;
}

// An absent URL still leaves the blank after "link": an answer with only the id p2 gives "link
// #p2" with two blanks, and one with neither gives "link ".
std::string shown(const parvelo::graph::CreatedLink& link) {
    return "link " + link.web_url + (link.permission_id.empty() ? "" : " #" + link.permission_id);
}

// Runs one operation; its result as text, "done" for the deletions.
std::string call(GraphClient& gc, Op op) {
    // The arguments are fixed, and request_of() spells out the targets they lead to; change both
    // together.
    switch (op) {
        case Op::get_item:
            return shown(gc.get_item_by_path("/Bilder/Share/K_1"));
        case Op::look_up: {
            // Only the drive's "not found" is a verdict of absence.
            const char* outcomes[] = {"found", "not_found", "other"};
            // The outcome serves as an index, so the three words must stand in the order of the
            // enumerators of the client's outcome type.
            return outcomes[gc.look_up("/Bilder/Share/K_1").outcome];
        }
        case Op::list_permissions:
            return shown(gc.list_permissions("ITEM1"));
        case Op::create_link:
            // No expiry is passed here; how an expiry shapes the body is tested in CreateLink.
            return shown(gc.create_link("ITEM1", "view", std::nullopt, "anonymous"));
        case Op::delete_permission:
            // A deletion has no result to show. Returning without an exception is the success, and
            // "done" gives the table something to compare.
            gc.delete_permission("ITEM1", "PERM1");
            return "done";
        case Op::delete_item:
            gc.delete_item("ITEM1");
            return "done";
    }
    return {};
}

struct Expected {
    const char* method;
    const char* target;
};

// The first request that call() must cause for the operation, as the server receives it: method
// and raw, still encoded target.
Expected request_of(Op op) {
    switch (op) {
        case Op::get_item:
        case Op::look_up:
            return {"GET", "/v1.0/me/drive/root:/Bilder/Share/K_1"};
        case Op::list_permissions:
            return {"GET", "/v1.0/me/drive/items/ITEM1/permissions"};
        case Op::create_link:
            return {"POST", "/v1.0/me/drive/items/ITEM1/createLink"};
        case Op::delete_permission:
            return {"DELETE", "/v1.0/me/drive/items/ITEM1/permissions/PERM1"};
        case Op::delete_item:
            return {"DELETE", "/v1.0/me/drive/items/ITEM1"};
    }
    return {};
}

// Marks a cell that must throw. No text that call() builds starts with an angle bracket, so it
// can't be mistaken for a result.
constexpr const char* FAILS = "<fails>";

// One cell of the table: the status and body the test server gives to the operation, and what must
// come of them.
struct StatusCell {
    Op op;
    int status;
    std::string body;
    std::string result;  // the result as call() shows it, or FAILS
};

// GoogleTest prints a parameter through this operator, so a failing cell is named by operation,
// status and body instead of by the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const StatusCell& c) {
    return os << op_name(c.op) << " " << c.status << " " << c.body;
}

const std::string ITEM = R"({"id":"ITEM1","name":"K_1"})";
// The test compares a cell's body with this constant to decide whether the failure must quote a
// code and a message, so failing cells should use the constant itself and not a copy with other
// words.
const std::string GRAPH_ERROR = R"({"error":{"code":"generalException","message":"boom"}})";
// The link has no webUrl on purpose: the decoder must accept that and leave the URL empty.
const std::string PERMS = R"({"value":[{"id":"p1","link":{"scope":"anonymous","type":"view"}}]})";
const std::string LINK = R"({"id":"p2","link":{"webUrl":"https://1drv.ms/f/x","type":"view"}})";

class StatusTable : public testing::TestWithParam<StatusCell> {};

// A clock whose pauses pass at once.
parvelo::WaitClock instant_clock() {
    // Both lambdas hold the same shared time point. A pause moves it forward by its full length,
    // so deadlines measured with this clock are reached without real waiting; with a copy in each
    // lambda, time would stand still for the reader.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    return {[now] { return *now; }, [now](std::chrono::milliseconds d) { *now += d; }, {}};
}

// Runs each cell against a server of its own: first the result or the failure, then the number of
// requests and the shape of the first one.
TEST_P(StatusTable, AnswersAsTheTableSays) {
    const StatusCell& cell = GetParam();
    // Declared before the client, so the server is still there when the client is destroyed.
    test::TestServer server([&](const httplib::Request&, httplib::Response& res) {
        test::answer(res, cell.status, cell.body);
    });
    // Cells such as 429 and 503 make the client pause and ask again; the instant clock keeps those
    // pauses from slowing the test.
    GraphClient gc("tok", server.root(), instant_clock());

    if (cell.result == FAILS) {
        try {
            call(gc, cell.op);
            // FAIL() records the failure and returns from the test, so the request checks further
            // down don't run for such a cell.
            FAIL() << "expected a failure";
        } catch (const parvelo::graph::Error& e) {
            EXPECT_EQ(e.status(), cell.status);
            const std::string text = e.what();
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix.
            EXPECT_EQ(text.rfind("OneDrive ", 0), 0u) << text;
            // Left without its closing bracket because two endings are possible: "(delete_item,
            // HTTP 404" goes on with ", generalException: boom)", while "(delete_item, HTTP 403"
            // is closed at once.
            const std::string detail =
                "(" + std::string(op_name(cell.op)) + ", HTTP " + std::to_string(cell.status);
            if (cell.body == GRAPH_ERROR) {
                EXPECT_NE(text.find(detail + ", generalException: boom)"), std::string::npos)
                    << text;
                EXPECT_EQ(e.code(), "generalException");
            } else {
                // The failing cells without GRAPH_ERROR have an empty body. The bracket must then
                // close right after the number, and the code stays empty.
                EXPECT_NE(text.find(detail + ")"), std::string::npos) << text;
                EXPECT_EQ(e.code(), "");
            }
        }
    } else {
        EXPECT_EQ(call(gc, cell.op), cell.result);
    }

    // One request, never a second look; only "not now" is asked again, a few times.
    const auto seen = server.seen();
    // A status that asks_to_wait() names is sent five times in all, the first request and four
    // repeats. This must be an ASSERT, because the next lines read the first element.
    ASSERT_EQ(seen.size(), parvelo::http::asks_to_wait(cell.status) ? 5u : 1u);
    EXPECT_EQ(seen[0].method, request_of(cell.op).method);
    EXPECT_EQ(seen[0].target, request_of(cell.op).target);
}

// Each cell becomes a test of its own. The two look-ups are listed side by side for their
// difference: get_item turns 202, 204 and 404 alike into "none", while look_up keeps 404 apart as
// "not_found" and calls the other two "other".
INSTANTIATE_TEST_SUITE_P(
    Cells, StatusTable,
    testing::Values(
        // A look-up yields the item only on 200 and fails on every error status but 404.
        StatusCell{Op::get_item, 200, ITEM, "item ITEM1"},
        StatusCell{Op::get_item, 204, "", "none"},
        StatusCell{Op::get_item, 404, GRAPH_ERROR, "none"},
        StatusCell{Op::get_item, 202, ITEM, "none"}, StatusCell{Op::get_item, 302, "", "none"},
        StatusCell{Op::get_item, 400, "", FAILS}, StatusCell{Op::get_item, 401, GRAPH_ERROR, FAILS},
        StatusCell{Op::get_item, 403, "", FAILS}, StatusCell{Op::get_item, 500, GRAPH_ERROR, FAILS},
        StatusCell{Op::get_item, 599, "", FAILS}, StatusCell{Op::look_up, 200, ITEM, "found"},
        StatusCell{Op::look_up, 404, GRAPH_ERROR, "not_found"},
        StatusCell{Op::look_up, 202, ITEM, "other"}, StatusCell{Op::look_up, 204, "", "other"},
        StatusCell{Op::look_up, 301, "", "other"}, StatusCell{Op::look_up, 503, GRAPH_ERROR, FAILS},
        // Permissions: the "value" of any answer below 400.
        StatusCell{Op::list_permissions, 200, PERMS, "[p1 anonymous view ]"},
        StatusCell{Op::list_permissions, 200, R"({"value":[]})", "no permissions"},
        StatusCell{Op::list_permissions, 200, R"({"@odata.context":"x"})", "no permissions"},
        StatusCell{Op::list_permissions, 203, PERMS, "[p1 anonymous view ]"},
        StatusCell{Op::list_permissions, 404, GRAPH_ERROR, FAILS},
        StatusCell{Op::list_permissions, 429, "", FAILS},
        StatusCell{Op::list_permissions, 503, GRAPH_ERROR, FAILS},
        // createLink: the link of any answer below 400.
        StatusCell{Op::create_link, 200, LINK, "link https://1drv.ms/f/x #p2"},
        StatusCell{Op::create_link, 201, LINK, "link https://1drv.ms/f/x #p2"},
        StatusCell{Op::create_link, 400, GRAPH_ERROR, FAILS},
        StatusCell{Op::create_link, 404, "", FAILS},
        // Deletions: every status below 400 is success, and the body is never read.
        StatusCell{Op::delete_permission, 204, "", "done"},
        StatusCell{Op::delete_permission, 200, "not json", "done"},
        StatusCell{Op::delete_permission, 404, GRAPH_ERROR, FAILS},
        StatusCell{Op::delete_permission, 500, "", FAILS},
        StatusCell{Op::delete_item, 204, "", "done"}, StatusCell{Op::delete_item, 202, "", "done"},
        StatusCell{Op::delete_item, 200, "", "done"},
        StatusCell{Op::delete_item, 404, GRAPH_ERROR, FAILS},
        StatusCell{Op::delete_item, 403, "", FAILS}));

// Checks the encoding from both ends: the decoded path must equal the folder's name, and the raw
// target must have the exact escapes.
TEST(DrivePath, AFolderWithSpecialCharactersIsFoundByItsPath) {
    const std::string folder = "/Bilder/Share/Fotos & Co (Müller) #1 100%";
    test::TestServer server([&](const httplib::Request& req, httplib::Response& res) {
        // The server decodes the path; it must come back to the folder's own name.
        if (req.path == "/v1.0/me/drive/root:" + folder) {
            test::answer(res, 200, ITEM);
        } else {
            // A 404 is no failure for a look-up, so a wrongly encoded path shows up below as
            // "none" against "item ITEM1".
            test::answer(res, 404, "");
        }
    });
    GraphClient gc("tok", server.root());
    EXPECT_EQ(shown(gc.get_item_by_path(folder)), "item ITEM1");
    ASSERT_EQ(server.seen().size(), 1u);
    // The slashes stay, since they separate folders. Everything special inside a name is escaped:
    // "#" as %23, or the rest would be cut off as a fragment, "%" as %25, and "ü" as its two UTF-8
    // bytes, %C3%BC.
    EXPECT_EQ(
        server.seen()[0].target,
        "/v1.0/me/drive/root:/Bilder/Share/Fotos%20%26%20Co%20%28M%C3%BCller%29%20%231%20100%25");
}

// Unlike a drive path, an id has its slashes escaped too, because it must not add segments to the
// URL.
TEST(Ids, AnIdStaysOneSegmentOfTheUrl) {
    test::TestServer server(
        [](const httplib::Request&, httplib::Response& res) { test::answer(res, 204, ""); });
    GraphClient gc("tok", server.root());
    // Each special character here would change the target if sent as it is: "/../" would lead to
    // another item, "?" would start a query and "#" a fragment.
    gc.delete_item("A!1/../B?x#y");
    gc.delete_permission("A!1", "P/2");
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 2u);
    // The two dots stay unescaped. Between %2F escapes they are part of one longer segment and no
    // longer a step upwards.
    EXPECT_EQ(seen[0].target, "/v1.0/me/drive/items/A%211%2F..%2FB%3Fx%23y");
    EXPECT_EQ(seen[1].target, "/v1.0/me/drive/items/A%211/permissions/P%2F2");
}

TEST(CreateLink, BodyMembersInOrderAsJson) {
    struct Row {
        const char* type;
        // Absent and empty both mean a link that doesn't expire: the first two rows expect a body
        // without expirationDateTime.
        std::optional<std::string> expiry;
        const char* scope;
        const char* body;
    } rows[] = {
        {"view", std::nullopt, "anonymous", R"({"type":"view","scope":"anonymous"})"},
        {"edit", std::string(), "anonymous", R"({"type":"edit","scope":"anonymous"})"},
        {"edit", std::string("2025-03-12T09:04:07Z"), "anonymous",
         R"({"type":"edit","scope":"anonymous","expirationDateTime":"2025-03-12T09:04:07Z"})"},
        {"view", std::nullopt, "organization", R"({"type":"view","scope":"organization"})"},
    };
    test::TestServer server(
        [](const httplib::Request&, httplib::Response& res) { test::answer(res, 200, LINK); });
    GraphClient gc("tok", server.root());
    for (const Row& row : rows) {
        EXPECT_EQ(shown(gc.create_link("ITEM1", row.type, row.expiry, row.scope)),
                  "link https://1drv.ms/f/x #p2");
    }
    const auto seen = server.seen();
    // One request for each row, in the order of the calls; the loop below relies on this when it
    // uses one index for both lists.
    ASSERT_EQ(seen.size(), std::size(rows));
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].body, rows[i].body);  // raw text: member order matters
        EXPECT_EQ(seen[i].headers.find("Content-Type")->second, "application/json");
    }
}

// Sends one request of each kind and then checks the headers of all of them together.
TEST(Headers, EveryRequestCarriesTheTokenTheProgramsNameAndAnIdOfItsOwn) {
    test::TestServer server([](const httplib::Request& req, httplib::Response& res) {
        // One body suits all the reading calls: the look-ups take the id, list_permissions takes
        // the empty list, and create_link accepts an answer without a link.
        test::answer(res, req.method == "DELETE" ? 204 : 200, R"({"id":"ITEM1","value":[]})");
    });
    GraphClient gc("tok-123.abc", server.root());
    gc.get_item_by_path("/Bilder");
    // The item is there at the first look, so this adds exactly one request to the six counted
    // below.
    gc.wait_until_exists("/Bilder");
    gc.list_permissions("ITEM1");
    gc.create_link("ITEM1", "view", "2025-03-12T09:04:07Z", "anonymous");
    gc.delete_permission("ITEM1", "PERM1");
    gc.delete_item("ITEM1");

    // What libcurl and the transport add, and the two of our own; the server adds
    // REMOTE_*/LOCAL_* pseudo headers.
    const std::set<std::string> allowed = {
        "Host",           "Accept",     "Authorization",    "Content-Type",
        "Content-Length", "User-Agent", "client-request-id"};
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 6u);
    std::set<std::string> methods;
    std::set<std::string> request_ids;
    for (const auto& req : seen) {
        methods.insert(req.method);
        // The two literals are joined at compile time, so PARVELO_VERSION has to be defined as a
        // quoted string.
        EXPECT_EQ(req.headers.find("User-Agent")->second, "Parvelo/" PARVELO_VERSION);
        const std::string id = req.headers.find("client-request-id")->second;
        // 32 digits and 4 hyphens make 36 characters; only the length and the number of hyphens
        // are checked, not their places.
        EXPECT_EQ(id.size(), 36u) << id;  // a GUID: 8-4-4-4-12 hex digits
        EXPECT_EQ(std::count(id.begin(), id.end(), '-'), 4) << id;
        request_ids.insert(id);
        // Headers may repeat, and find() would show just one of them; the count rules out a second
        // Authorization header.
        EXPECT_EQ(req.headers.count("Authorization"), 1u) << req.method << " " << req.target;
        EXPECT_EQ(req.headers.find("Authorization")->second, "Bearer tok-123.abc");
        for (const auto& [name, value] : req.headers) {
            if (name.rfind("REMOTE_", 0) == 0 || name.rfind("LOCAL_", 0) == 0) {
                continue;
            }
            // The list is a closed one: a header newly added to the client's requests fails here
            // until it is entered in the set above.
            EXPECT_TRUE(allowed.count(name)) << req.method << " sent " << name << ": " << value;
        }
        // Only createLink sends a body here, so GET and DELETE must not announce a content type.
        EXPECT_EQ(req.headers.count("Content-Type"), req.method == "POST" ? 1u : 0u);
    }
    // Makes sure that the loop has seen all three methods, and with them both sides of the
    // Content-Type check.
    EXPECT_EQ(methods, (std::set<std::string>{"GET", "POST", "DELETE"}));
    // The set drops duplicates, so the sizes agree only if no two requests had the same id.
    EXPECT_EQ(request_ids.size(), seen.size());  // one of its own for each request
}

// What each answer of 200 decodes to, or the failure that names what is wrong with it.
TEST(Answers, MembersAreCheckedOnceAndNamedWhenTheyAreWrong) {
    // A row needs no flag for success or failure: the decoded text and the failure's text are
    // compared with the same member, so a row that takes the wrong way fails on the comparison.
    struct Row {
        Op op;
        std::string body;
        std::string result;  // as call() shows it, or the failure's text
    };
    // The common start of the failures for a body of the wrong shape. Each row adds the operation,
    // the status and the path of the offending member, such as value[0].link.scope.
    const std::string unreadable = "OneDrive-Antwort nicht lesbar (";
    const Row rows[] = {
        {Op::get_item, R"({"id":"ITEM1","name":"K_1"})", "item ITEM1"},
        // Where the item is now: its parent's path (encoded, after the drive's part) and name.
        {Op::get_item,
         R"({"id":"ITEM1","name":"K 2","parentReference":{"path":"/drive/root:/Bilder/Share%20%C3%A4"}})",
         "item ITEM1 at /Bilder/Share ä/K 2"},
        {Op::get_item,
         R"({"id":"ITEM1","name":"K_1","parentReference":{"path":"/drives/b!x/root:"}})",
         "item ITEM1 at /K_1"},
        {Op::get_item, R"({"id":"ITEM1","name":"K_1","parentReference":{"id":"P"}})", "item ITEM1"},
        {Op::get_item, R"({"id":"ITEM1","name":"K_1","parentReference":{"path":7}})",
         unreadable + "get_item_by_path, HTTP 200, parentReference.path ist kein Text)"},
        {Op::get_item, R"({"name":"K_1"})",
         "OneDrive-Antwort ohne Element-ID (get_item_by_path, HTTP 200)"},
        {Op::get_item, R"({"id":""})",
         "OneDrive-Antwort ohne Element-ID (get_item_by_path, HTTP 200)"},
        {Op::get_item, R"({"id":null})",
         "OneDrive-Antwort ohne Element-ID (get_item_by_path, HTTP 200)"},
        {Op::get_item, R"({"id":7})", unreadable + "get_item_by_path, HTTP 200, id ist kein Text)"},
        {Op::get_item, R"({"id": "ITEM1")",
         unreadable + "get_item_by_path, HTTP 200, kein gültiges JSON)"},
        {Op::get_item, "[1,2]", unreadable + "get_item_by_path, HTTP 200, kein JSON-Objekt)"},
        // A link without webUrl, a person's permission without a link, a permission without id.
        {Op::list_permissions,
         R"({"value":[{"id":"p1","link":{"scope":"anonymous","type":"view"}},
                      {"id":"p2","grantedTo":{"user":{}}},
                      {"link":{"scope":"users","type":"edit","webUrl":"https://x/2"}},
                      {"id":"p4","link":{"scope":null,"type":"view","webUrl":"https://x/4"}}]})",
         "[p1 anonymous view ][p2 no link][ users edit https://x/2][p4  view https://x/4]"},
        // A parent's link as a personal drive marks it, and a link's expiry.
        {Op::list_permissions,
         R"({"value":[{"id":"p1","inheritedFrom":{"path":"/drive/root:/Bilder"},
                       "link":{"scope":"anonymous","type":"view","webUrl":"https://x/1"}},
                      {"id":"p2","expirationDateTime":"2025-03-12T09:04:07Z",
                       "link":{"scope":"organization","type":"edit","webUrl":"https://x/2"}}]})",
         "[p1 anonymous view https://x/1 inherited]"
         "[p2 organization edit https://x/2 until 2025-03-12T09:04:07Z]"},
        {Op::list_permissions, R"({"value":[{"id":"p1","inheritedFrom":"Bilder"}]})",
         unreadable + "list_permissions, HTTP 200, value[0].inheritedFrom ist kein Objekt)"},
        {Op::list_permissions, R"({"value":{"id":"p1"}})",
         unreadable + "list_permissions, HTTP 200, value ist keine Liste)"},
        {Op::list_permissions, R"({"value":[{"id":"p1"},"p2"]})",
         unreadable + "list_permissions, HTTP 200, value[1] ist kein Objekt)"},
        {Op::list_permissions, R"({"value":[{"id":5}]})",
         unreadable + "list_permissions, HTTP 200, value[0].id ist kein Text)"},
        {Op::list_permissions, R"({"value":[{"id":"p1","link":"anonymous"}]})",
         unreadable + "list_permissions, HTTP 200, value[0].link ist kein Objekt)"},
        {Op::list_permissions, R"({"value":[{"id":"p1","link":{"scope":["anonymous"]}}]})",
         unreadable + "list_permissions, HTTP 200, value[0].link.scope ist kein Text)"},
        {Op::list_permissions, "<html>Proxy</html>",
         unreadable + "list_permissions, HTTP 200, kein gültiges JSON)"},
        {Op::create_link, R"({"link":{"webUrl":"https://1drv.ms/f/x","type":"view"}})",
         "link https://1drv.ms/f/x"},
        {Op::create_link, R"({"id":"p2"})", "link  #p2"},
        {Op::create_link, R"({"id":"p3","link":{"webUrl":"https://1drv.ms/f/y"}})",
         "link https://1drv.ms/f/y #p3"},
        {Op::create_link, R"({"link":{"type":"view"}})", "link "},
        {Op::create_link, R"({"link":{"webUrl":5}})",
         unreadable + "create_link, HTTP 200, link.webUrl ist kein Text)"},
        {Op::create_link, R"({"link":[]})",
         unreadable + "create_link, HTTP 200, link ist kein Objekt)"},
        {Op::create_link, "", unreadable + "create_link, HTTP 200, kein gültiges JSON)"},
    };
    for (const Row& row : rows) {
        // Adds the operation and the body to any failure in this round; without it, the rows could
        // not be told apart in the output.
        SCOPED_TRACE(std::string(op_name(row.op)) + " " + row.body);
        // The decoders are called directly, without server or client, so the rows test nothing but
        // the reading of a body.
        const parvelo::http::Response response{200, row.body};
        try {
            switch (row.op) {
                case Op::get_item:
                    EXPECT_EQ(shown(parvelo::graph::lookup_answer(response).item), row.result);
                    break;
                case Op::list_permissions:
                    EXPECT_EQ(shown(parvelo::graph::permissions_answer(response)), row.result);
                    break;
                // Stands for create_link, the one other operation in the rows. A row with a
                // deletion would wrongly end up here.
                default:
                    EXPECT_EQ(shown(parvelo::graph::link_answer(response)), row.result);
                    break;
            }
        } catch (const parvelo::graph::Error& e) {
            EXPECT_EQ(e.what(), row.result);
            // The request itself succeeded, so the error keeps the 200 even though the body was
            // unusable.
            EXPECT_EQ(e.status(), 200);
        }
    }
}

// Asks for the id twice for each row and counts the requests, which shows both the result and
// whether it was kept.
TEST(DriveId, TheDrivesIdIsAskedOnceAndAnAnswerWithoutOneFails) {
    struct Row {
        int status;
        std::string body;
        std::string result;  // the id, or the failure's text
    };
    // Holds the status 200, which is why the 204 row spells out its whole text. That row fails
    // because an empty body is no JSON.
    const std::string unreadable = "OneDrive-Antwort nicht lesbar (drive_id, HTTP 200, ";
    const Row rows[] = {
        {200, R"({"id":"3e2ec1878383e2ec","driveType":"personal"})", "3e2ec1878383e2ec"},
        {200, R"({"driveType":"personal"})",
         "OneDrive-Antwort ohne Laufwerks-ID (drive_id, HTTP 200)"},
        {200, R"({"id":""})", "OneDrive-Antwort ohne Laufwerks-ID (drive_id, HTTP 200)"},
        {200, R"({"id":42})", unreadable + "id ist kein Text)"},
        {200, "<html>Proxy</html>", unreadable + "kein gültiges JSON)"},
        {204, "", "OneDrive-Antwort nicht lesbar (drive_id, HTTP 204, kein gültiges JSON)"},
        {401, GRAPH_ERROR,
         "OneDrive nimmt die Anmeldung nicht an (drive_id, HTTP 401, generalException: boom)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.status) + " " + row.body);
        // A new server for each row, so the count of requests starts at zero.
        test::TestServer server([&](const httplib::Request&, httplib::Response& res) {
            test::answer(res, row.status, row.body);
        });
        GraphClient gc("tok", server.root());
        // A known id answers the second round without a request; a failure must come out the same
        // both times, each time from a new request.
        for (int round = 0; round < 2; ++round) {
            try {
                EXPECT_EQ(gc.drive_id(), row.result);
            } catch (const parvelo::graph::Error& e) {
                EXPECT_EQ(e.what(), row.result);
            }
        }
        // The count expected below depends on the blank in the result: an id such as
        // 3e2ec1878383e2ec has none and means one request, while every failure text has one and
        // means two.
        const auto seen = server.seen();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen[0].method, "GET");
        EXPECT_EQ(seen[0].target, "/v1.0/me/drive");
        // Kept once known; asked again after a failure.
        EXPECT_EQ(seen.size(), row.result.find(' ') == std::string::npos ? 1u : 2u);
    }
}

// Type and id are read from one answer, so whichever is asked for first must also fill the other.
TEST(DriveId, TheDrivesTypeComesWithItsIdInOneRequest) {
    const std::pair<std::string, std::string> rows[] = {
        {R"({"id":"d1","driveType":"personal"})", "personal"},
        {R"({"id":"d1","driveType":"business"})", "business"},
        {R"({"id":"d1"})", ""},
    };
    for (const auto& [body, type] : rows) {
        SCOPED_TRACE(body);
        test::TestServer server(
            [&](const httplib::Request&, httplib::Response& res) { test::answer(res, 200, body); });
        GraphClient gc("tok", server.root());
        EXPECT_EQ(gc.drive_type(), type);
        EXPECT_EQ(gc.drive_id(), "d1");
        // A drive that leaves out its type doesn't count as personal.
        EXPECT_EQ(parvelo::graph::is_personal_drive(gc.drive_type()), type == "personal");
        // Four calls, one request. This holds for the row without driveType too, so an empty type
        // must not be taken for one not yet asked for.
        EXPECT_EQ(server.seen().size(), 1u);
    }
}

// The owner comes with the same answer as the id; an owner the drive leaves out or sends in
// another shape leaves the names empty and fails nothing.
TEST(DriveId, TheOwnerComesFromTheSameAnswer) {
    struct Row {
        std::string body;
        std::string name, email;
    };
    // In the raw string, "\n" is JSON's own escape: the decoded name contains a line break, which
    // must become a blank so that the name stays on one line.
    const Row rows[] = {
        {R"({"id":"d1","owner":{"user":{"displayName":"Jörg Müller","email":"j@example.org"}}})",
         "Jörg Müller", "j@example.org"},
        {R"({"id":"d1","owner":{"user":{"displayName":"Zwei\nZeilen"}}})", "Zwei Zeilen", ""},
        {R"({"id":"d1","owner":{"group":{"displayName":"Team"}}})", "", ""},
        {R"({"id":"d1","owner":{"user":{"displayName":7,"email":null}}})", "", ""},
        {R"({"id":"d1","owner":"Jörg"})", "", ""},
        {R"({"id":"d1"})", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        test::TestServer server([&](const httplib::Request&, httplib::Response& res) {
            test::answer(res, 200, row.body);
        });
        GraphClient gc("tok", server.root());
        // Asked for before the id, so the single request counted below is the one made for the
        // owner, even where the names stay empty.
        const parvelo::graph::DriveOwner owner = gc.owner();
        EXPECT_EQ(owner.name, row.name);
        EXPECT_EQ(owner.email, row.email);
        EXPECT_EQ(gc.drive_id(), "d1");
        EXPECT_EQ(server.seen().size(), 1u);
    }
}

TEST(Connection, ADeadPortFailsWithTheOperationNamed) {
    int port = 0;
    {
        // Started only to learn a port that was free a moment ago; leaving the block closes it
        // again.
        test::TestServer server([](const httplib::Request&, httplib::Response&) {});
        port = server.port();
    }  // closed again: nothing listens there now
    // Asked again a few times (the request never left), with pauses that pass at once here.
    GraphClient gc("tok", "http://127.0.0.1:" + std::to_string(port) + "/v1.0", instant_clock());
    try {
        gc.get_item_by_path("/Bilder");
        FAIL() << "expected a failure";
    } catch (const parvelo::graph::Error& e) {
        // No answer came, so there is no HTTP status, and 0 stands for that.
        EXPECT_EQ(e.status(), 0);
        // Only the beginning is compared, because what follows the colon is the reason for the
        // failed connection and may differ between systems.
        EXPECT_EQ(std::string(e.what()).rfind("OneDrive nicht erreichbar (get_item_by_path: ", 0),
                  0u)
            << e.what();
    }
    // The same client fails in the same way for a deletion. As that returns nothing, the exception
    // is the caller's only sign that nothing was deleted.
    EXPECT_THROW(gc.delete_item("ITEM1"), parvelo::graph::Error);
}

TEST(Connection, PlainHttpToAnotherHostIsRefused) {
    // The token would travel in the clear; only loopback test servers may use http.
    GraphClient gc("tok", "http://graph.example.invalid/v1.0");
    // The client is built outside the try block: a forbidden address is accepted there and refused
    // only when a request is made.
    try {
        gc.get_item_by_path("/Bilder");
        FAIL() << "expected a failure";
    } catch (const parvelo::graph::Error& e) {
        // The wording matters: a host under .invalid can't be resolved anyway, so only this text
        // shows that the address was refused and not merely unreachable.
        EXPECT_EQ(std::string(e.what()).rfind("OneDrive-Adresse nicht zulässig (get_item_by_path: "
                                              "http://graph.example.invalid: nur https",
                                              0),
                  0u)
            << e.what();
    }
}

TEST(Connection, ThirtyLookUpsShareOneConnection) {
    test::TestServer server(
        [](const httplib::Request&, httplib::Response& res) { test::answer(res, 404, ""); });
    GraphClient gc("tok", server.root());
    for (int i = 0; i < 30; ++i) {
        // A 404 gives an empty result and not an exception, so the loop runs through all thirty
        // paths.
        EXPECT_FALSE(gc.get_item_by_path("/Bilder/Share/K_" + std::to_string(i)));
    }
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 30u);
    for (const auto& req : seen) {
        // The client's port as the server saw it. A new connection would normally come from
        // another port, so thirty equal ports show that the first connection was kept.
        EXPECT_EQ(req.remote_port, seen[0].remote_port) << req.target;
    }
}

TEST(Connection, TheTickRunsDuringASlowAnswerAndWhatItThrowsEndsTheRequest) {
    // Atomic because the handler reads it on a server thread while the test changes it on its own.
    std::atomic<bool> slow{true};
    test::TestServer server([&](const httplib::Request&, httplib::Response& res) {
        if (slow) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        test::answer(res, 200, ITEM);
    });
    // Not derived from std::exception, so it arrives below only if the client lets foreign
    // exceptions pass instead of turning them into its own Error.
    struct Stop {};
    int ticks = 0;
    // The real clock is needed here, because the test is about time that passes while an answer is
    // outstanding.
    parvelo::WaitClock clock = parvelo::WaitClock::system();
    clock.tick = [&] {
        // Throws at the fifth tick only. The counter goes on afterwards, so the second request,
        // starting at tick six, isn't stopped.
        if (++ticks == 5) {
            throw Stop{};
        }
    };
    GraphClient gc("tok", server.root(), clock);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(gc.get_item_by_path("/Bilder"), Stop);
    // The server needs 400 ms, so ending within 300 ms proves that the exception broke off the
    // wait. It also means that five ticks must fit into that time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    // After the tick that threw, no further one may run for the ended request.
    EXPECT_EQ(ticks, 5);
    // The client is usable after an ended request.
    slow = false;
    EXPECT_TRUE(gc.get_item_by_path("/Bilder"));
}

// With the slash kept, the target would read "/v1.0//me/drive/root:/Bilder".
TEST(Root, ATrailingSlashOfTheServiceRootIsDropped) {
    test::TestServer server(
        [](const httplib::Request&, httplib::Response& res) { test::answer(res, 200, ITEM); });
    GraphClient gc("tok", server.root() + "/");
    EXPECT_TRUE(gc.get_item_by_path("/Bilder"));
    // at() throws if no request was recorded, where an index would read past the end.
    EXPECT_EQ(server.seen().at(0).target, "/v1.0/me/drive/root:/Bilder");
}

}  // namespace
