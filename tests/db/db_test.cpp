// SPDX-License-Identifier: MIT
#include "db/db.h"

#include <functional>
#include <thread>

#include "db_fixture.h"

namespace {

using parvelo::db::ShareRecord;
using test::DbFixture;

// Exercises the share history on real SQLite files: creation, the step to version 1, order,
// duplicates, locks and failures. Tests write through parvelo::db or the shell, then check through
// list_shares, a raw read-only connection or a comparison of the file's bytes. The fixture
// supplies only a path, so a test calls init_db or writes the file itself before it expects an
// operation to succeed. The failure tests share users(), which pairs calls with the operation name
// their error must carry, and expect_failure, which checks the message.
std::vector<std::int64_t> ids(const std::vector<ShareRecord>& records) {
    std::vector<std::int64_t> out;
    for (const auto& r : records) {
        out.push_back(r.id);
    }
    return out;
}

// Fills in an empty permission id, the scope "anonymous" and the drive D1; a test that needs
// another drive calls add_share itself.
void add(const std::string& item, const std::string& path, const std::string& url,
         const std::filesystem::path& file, const std::string& type = "view",
         const std::string& at = "2024-03-05T09:04:07") {
    parvelo::db::add_share(item, path, url, "", type, "anonymous", at, "D1", file);
}

// Returns the CREATE statement as SQLite keeps it in the file, or an empty string if there is no
// such table. Opening read-only means that a look neither creates nor alters the file.
std::string stored_schema(const std::filesystem::path& file) {
    sqlite3* conn = nullptr;
    sqlite3_open_v2(file.string().c_str(), &conn, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(conn, "SELECT sql FROM sqlite_master WHERE name = 'shares'", -1, &stmt,
                       nullptr);
    std::string sql;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        // The text belongs to the statement, so it is copied before sqlite3_finalize frees it.
        sql = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    // The statement goes first: sqlite3_close refuses to close a connection that still has one.
    sqlite3_finalize(stmt);
    sqlite3_close(conn);
    return sql;
}

int user_version(const std::filesystem::path& file) {
    sqlite3* conn = nullptr;
    sqlite3_open_v2(file.string().c_str(), &conn, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(conn, "PRAGMA user_version", -1, &stmt, nullptr);
    // SQLite reports 0 for a file whose version was never set, so -1 marks a version that could
    // not be read.
    int version = -1;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        version = sqlite3_column_int(stmt, 0);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(conn);
    return version;
}

// The table as a file of version 1 holds it: the first statement, minus "IF NOT EXISTS", with
// the column that the step to version 1 added where SQLite adds it.
std::string schema_of_version_1() {
    std::string sql = test::CREATE_SHARES;
    // SQLite leaves these words out of the text it stores; 14 is their length with the trailing
    // blank.
    sql.replace(sql.find("IF NOT EXISTS "), 14, "");
    // A length of 0 makes this an insertion, giving "created_at TEXT, drive_id
    // TEXT,UNIQUE(item_id, path))".
    sql.replace(sql.find(",UNIQUE"), 0, ", drive_id TEXT");
    return sql;
}

TEST_F(DbFixture, InitDbCreatesTheFileWithTheTableAndASecondCallChangesNothing) {
    ASSERT_FALSE(std::filesystem::exists(file));
    parvelo::db::init_db(file);
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(stored_schema(file), schema_of_version_1());
    EXPECT_EQ(user_version(file), 1);
    EXPECT_TRUE(parvelo::db::list_shares(file).empty());

    add("I1", "/Bilder/Share/A", "https://1drv.ms/a", file);
    // Comparing bytes also catches a write that would leave the records looking the same.
    const std::string before = bytes();
    parvelo::db::init_db(file);
    EXPECT_EQ(bytes(), before);
    const auto records = parvelo::db::list_shares(file);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].drive_id, "D1");
}

TEST_F(DbFixture, AFileWrittenByTheShellIsReadUnchangedAndGainsTheDriveColumn) {
    shell(std::string(test::CREATE_SHARES) +
          ";\n"
          "INSERT INTO shares VALUES (3,'I3','/Bilder/Share/Fotos & Co (Müller)',"
          "'https://1drv.ms/f/c','','edit','anonymous','2024-03-05T09:04:07');\n"
          "INSERT INTO shares VALUES (12,'I12','/Bilder/Share/B','https://1drv.ms/f/b',"
          "NULL,NULL,NULL,NULL);\n"
          "INSERT INTO shares VALUES (7,'I7','/Bilder/Share/A','','','view','anonymous',"
          "'2023-12-31T23:59:59');");
    // Makes sure the shell left a file that still has the step to version 1 ahead of it.
    ASSERT_EQ(user_version(file), 0);

    parvelo::db::init_db(file);
    EXPECT_EQ(stored_schema(file), schema_of_version_1());
    EXPECT_EQ(user_version(file), 1);
    EXPECT_TRUE(others().empty());  // no journal left behind
    const auto records = parvelo::db::list_shares(file);
    // The highest number comes first: the rows went in as 3, 12, 7, and by date 3 would precede 7.
    ASSERT_EQ(ids(records), (std::vector<std::int64_t>{12, 7, 3}));
    const ShareRecord& b = records[0];
    EXPECT_EQ(b.item_id, "I12");
    EXPECT_EQ(b.path, "/Bilder/Share/B");
    EXPECT_EQ(b.web_url, "https://1drv.ms/f/b");
    // NULL comes back as an empty optional, whereas a stored '' comes back as an empty string, as
    // the permission id of record 3 shows.
    EXPECT_FALSE(b.permission_id || b.link_type || b.scope || b.created_at);
    const ShareRecord& c = records[2];
    EXPECT_EQ(c.item_id, "I3");
    EXPECT_EQ(c.path, "/Bilder/Share/Fotos & Co (Müller)");
    EXPECT_EQ(c.permission_id, "");
    EXPECT_EQ(c.link_type, "edit");
    EXPECT_EQ(c.scope, "anonymous");
    EXPECT_EQ(c.created_at, "2024-03-05T09:04:07");
    EXPECT_EQ(records[1].web_url, "");
    for (const auto& rec : records) {
        EXPECT_FALSE(rec.drive_id) << rec.id;  // whose they are is not known
    }

    // A second start finds the step taken and writes nothing.
    const std::string migrated = bytes();
    parvelo::db::init_db(file);
    EXPECT_EQ(bytes(), migrated);

    // The shell's sequence goes on: the next record is newer than all of them; an empty drive
    // id is no drive.
    add("I13", "/Bilder/Share/C", "https://1drv.ms/f/d", file);
    parvelo::db::add_share("I14", "/Bilder/Share/E", "u", "", "view", "anonymous", "", "", file);
    const auto after = parvelo::db::list_shares(file);
    // AUTOINCREMENT continues from 12, the highest number, not from 7, the last row written; I14
    // then gets 14 and is listed before this one.
    EXPECT_EQ(after[1].id, 13);
    EXPECT_EQ(after[1].drive_id, "D1");
    EXPECT_FALSE(after[0].drive_id);
}

TEST_F(DbFixture, AFileOfANewerVersionIsUsedAndNotMigrated) {
    // A later version added a column of its own and says so in the file's version.
    std::string sql = schema_of_version_1();
    // Goes in after drive_id, so that 'D9' and 'Urlaub' below, given by position, land in the
    // right columns.
    sql.replace(sql.find(",UNIQUE"), 0, ", album TEXT DEFAULT 'x'");
    shell(sql +
          ";\n"
          "INSERT INTO shares VALUES (4,'I4','/Bilder/Share/A','u4','','view','anonymous',"
          "'2024-03-05T09:04:07','D9','Urlaub');\n"
          "PRAGMA user_version = 5;");
    const std::string before = bytes();
    parvelo::db::init_db(file);
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(user_version(file), 5);

    // An insert that relied on the number of columns would fail here, since album is one more.
    add("I5", "/Bilder/Share/B", "u5", file);
    const auto records = parvelo::db::list_shares(file);
    ASSERT_EQ(ids(records), (std::vector<std::int64_t>{5, 4}));
    EXPECT_EQ(records[0].drive_id, "D1");
    EXPECT_EQ(records[1].drive_id, "D9");
    EXPECT_EQ(user_version(file), 5);
}

TEST_F(DbFixture, TheDriveIsRecordedOnlyWhereItIsUnknown) {
    shell(std::string(test::CREATE_SHARES) +
          ";\n"
          "INSERT INTO shares VALUES (1,'I1','/Bilder/Share/A','u1','','view','anonymous','');");
    parvelo::db::init_db(file);
    add("I2", "/Bilder/Share/B", "u2", file);
    // Record 1 came through the migration without a drive; record 2 was added with D1.
    parvelo::db::set_drive_if_unknown(1, "D7", file);
    parvelo::db::set_drive_if_unknown(2, "D7", file);
    const auto records = parvelo::db::list_shares(file);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].drive_id, "D1");  // a known drive stays
    EXPECT_EQ(records[1].drive_id, "D7");
}

TEST_F(DbFixture, ADuplicateKeepsTheFirstRecordAndAnotherItemOnThePathIsStored) {
    parvelo::db::init_db(file);
    add("I1", "/Bilder/Share/A", "https://1drv.ms/first", file, "view", "2024-01-01T10:00:00");
    // Uniqueness covers item and path together. The new address, type and date would show up below
    // if the second call replaced or updated the record.
    EXPECT_NO_THROW(add("I1", "/Bilder/Share/A", "https://1drv.ms/second", file, "edit",
                        "2024-02-02T10:00:00"));
    auto records = parvelo::db::list_shares(file);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].web_url, "https://1drv.ms/first");
    EXPECT_EQ(records[0].link_type, "view");
    EXPECT_EQ(records[0].created_at, "2024-01-01T10:00:00");

    add("I2", "/Bilder/Share/A", "https://1drv.ms/other", file);
    records = parvelo::db::list_shares(file);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].item_id, "I2");
    EXPECT_EQ(records[0].path, "/Bilder/Share/A");
}

TEST_F(DbFixture, ValuesAreStoredAsGivenNeverAsSql) {
    parvelo::db::init_db(file);
    // Pasted into a statement, this would end the string and drop the table; bound as a value, it
    // must come back character for character.
    const std::string path = "/Bilder/Share/O'Brien'); DROP TABLE shares; --";
    parvelo::db::add_share("I'1", path, "https://x/?a=1&b='2'", "", "view", "anonymous",
                           "2024-03-05T09:04:07", "D'1", file);
    const auto records = parvelo::db::list_shares(file);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].item_id, "I'1");
    EXPECT_EQ(records[0].path, path);
    EXPECT_EQ(records[0].web_url, "https://x/?a=1&b='2'");
}

TEST_F(DbFixture, NumbersOnlyGrowAndDeletingAnUnknownNumberChangesNothing) {
    parvelo::db::init_db(file);
    add("I1", "/Bilder/Share/A", "u1", file);
    add("I2", "/Bilder/Share/B", "u2", file);
    add("I3", "/Bilder/Share/C", "u3", file);
    ASSERT_EQ(ids(parvelo::db::list_shares(file)), (std::vector<std::int64_t>{3, 2, 1}));

    // Deletes the highest number on purpose: without AUTOINCREMENT, SQLite would hand out 3 again,
    // and a number kept elsewhere could then mean another share.
    parvelo::db::delete_share(3, file);
    add("I4", "/Bilder/Share/D", "u4", file);
    EXPECT_EQ(ids(parvelo::db::list_shares(file)), (std::vector<std::int64_t>{4, 2, 1}));

    EXPECT_NO_THROW(parvelo::db::delete_share(99, file));
    EXPECT_EQ(ids(parvelo::db::list_shares(file)), (std::vector<std::int64_t>{4, 2, 1}));
}

// Every operation but init_db, as a call that may throw.
std::vector<std::pair<const char*, std::function<void(const std::filesystem::path&)>>> users() {
    // The name is the one the error reports, so the cleanup appears as list_shares, the call it
    // fails in. The order matters too: the test of another table shape matches its reasons to
    // these entries by position.
    return {
        {"add_share", [](const auto& f) { add("I9", "/Bilder/Share/Z", "u9", f); }},
        {"list_shares", [](const auto& f) { parvelo::db::list_shares(f); }},
        {"delete_share", [](const auto& f) { parvelo::db::delete_share(1, f); }},
        {"list_shares",
         [](const auto& f) {
             // The cleanup must fail on the database before any look-up.
             struct NoDrive : parvelo::db::DriveLookup {
                 std::string drive_id() override { throw std::logic_error("asked"); }
                 parvelo::db::Presence presence(const std::string&) override {
                     throw std::logic_error("looked up");
                 }
             } drive;
             parvelo::db::cleanup_missing(drive, f);
         }},
    };
}

// The blanks, bracket and colon in the patterns pin the file name and the operation to their
// places in the message. Only db::Error is caught; an exception of another type leaves this
// function and fails the test.
void expect_failure(const std::function<void()>& call, const std::string& op,
                    const std::string& why) {
    try {
        call();
        // Records the failure without throwing, so the caller's loop still tries the other
        // operations.
        ADD_FAILURE() << op << " did not fail";
    } catch (const parvelo::db::Error& e) {
        // "/…/share_history.db ist keine SQLite-Datenbank (list_shares: file is not a database)"
        const std::string text = e.what();
        EXPECT_NE(text.find("share_history.db "), std::string::npos) << text;
        EXPECT_NE(text.find(" (" + op + ": "), std::string::npos) << text;
        EXPECT_NE(text.find(why), std::string::npos) << text;
    }
}

TEST_F(DbFixture, WithoutAFileEveryOperationButInitFailsAndCreatesNone) {
    for (const auto& [op, call] : users()) {
        expect_failure([&] { call(file); }, op, "unable to open");
        // Checked after each call, since an operation that opened the file with leave to create it
        // could make the next one succeed.
        EXPECT_FALSE(std::filesystem::exists(file)) << op;
    }
}

TEST_F(DbFixture, ACorruptFileFailsClearlyAndStaysAsItWas) {
    std::string junk = "this is not a database, it is a note\n";
    // The 37 bytes double eight times to 9472, well past SQLite's 100-byte file header.
    while (junk.size() < 8192) {
        junk += junk;
    }
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // first call.
    std::ofstream(file, std::ios::binary) << junk;
    for (const auto& [op, call] : users()) {
        expect_failure([&] { call(file); }, op, "not a database");
    }
    // Not among users(), because init_db creates a file that is absent instead of failing.
    expect_failure([&] { parvelo::db::init_db(file); }, "init_db", "not a database");
    EXPECT_EQ(bytes(), junk);
    EXPECT_TRUE(others().empty());
}

TEST_F(DbFixture, ATableOfAnotherShapeFailsClearlyAndStaysAsItWas) {
    shell(
        "CREATE TABLE shares (share_id INTEGER PRIMARY KEY, link TEXT NOT NULL);"
        "INSERT INTO shares VALUES (1, 'https://1drv.ms/keep');");
    const std::string before = bytes();
    EXPECT_NO_THROW(
        parvelo::db::init_db(file));  // an existing table is left alone, whatever its shape
    // One reason for each entry of users(), in the same order; a new entry there needs one here,
    // as the loop below indexes both.
    const std::vector<std::string> why = {"no column named item_id", "no such column",
                                          "no such column", "no such column"};
    const auto calls = users();
    for (size_t i = 0; i < calls.size(); ++i) {
        expect_failure([&] { calls[i].second(file); }, calls[i].first, why[i]);
    }
    EXPECT_EQ(bytes(), before);
    EXPECT_TRUE(others().empty());
}

TEST_F(DbFixture, ABriefLockOfAnotherProcessIsWaitedFor) {
    parvelo::db::init_db(file);
    auto locker = std::make_unique<test::Locker>(file);
    // The main thread is busy waiting inside add, so another one has to release the lock. The 300
    // ms must stay below the store's busy time-out.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        locker->release();
    });
    EXPECT_NO_THROW(add("I1", "/Bilder/Share/A", "u1", file));
    // Joined before locker goes out of scope, as the thread uses it by reference; destroying a
    // thread not yet joined would end the program.
    release.join();
    EXPECT_EQ(parvelo::db::list_shares(file).size(), 1u);
}

}  // namespace
