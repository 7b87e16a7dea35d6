// SPDX-License-Identifier: MIT
#include "db/db.h"

#include <exception>

#include "sqlite.h"

namespace parvelo::db {

namespace {

// Each operation runs its one statement in autocommit mode, so the statement is its own
// transaction: committed when it finishes, rolled back when it fails.
void run(const char* op, const std::filesystem::path& file, bool create, const char* sql) {
    sqlite::Connection conn(file, create, op);
    sqlite::Statement stmt(conn, sql);
    while (stmt.step()) {
    }
}

}  // namespace

void init_db(const std::filesystem::path& file) {
    run("init_db", file, true,
        "CREATE TABLE IF NOT EXISTS shares (id INTEGER PRIMARY KEY AUTOINCREMENT,item_id TEXT NOT "
        "NULL,path TEXT NOT NULL,web_url TEXT NOT NULL,permission_id TEXT,link_type TEXT,scope "
        "TEXT,created_at TEXT,UNIQUE(item_id, path))");
}

void check_writable(const std::filesystem::path& file) {
    sqlite::Connection conn(file, false, "check_writable");
    conn.exec("BEGIN IMMEDIATE");
    conn.exec("CREATE TABLE parvelo_write_check (x)");
    conn.exec("ROLLBACK");
}

void add_share(const std::string& item_id, const std::string& path, const std::string& web_url,
               const std::string& permission_id, const std::string& link_type,
               const std::string& scope, const std::string& created_at,
               const std::filesystem::path& file) {
    sqlite::Connection conn(file, false, "add_share");
    sqlite::Statement stmt(conn,
                           "INSERT OR IGNORE INTO shares (item_id, path, web_url, permission_id, "
                           "link_type, scope, created_at) VALUES (?,?,?,?,?,?,?)");
    stmt.bind(1, item_id);
    stmt.bind(2, path);
    stmt.bind(3, web_url);
    stmt.bind(4, permission_id);
    stmt.bind(5, link_type);
    stmt.bind(6, scope);
    stmt.bind(7, created_at);
    while (stmt.step()) {
    }
}

std::vector<ShareRecord> list_shares(const std::filesystem::path& file) {
    sqlite::Connection conn(file, false, "list_shares");
    sqlite::Statement stmt(conn,
                           "SELECT id, item_id, path, web_url, permission_id, link_type, scope, "
                           "created_at FROM shares ORDER BY id DESC");
    std::vector<ShareRecord> records;
    while (stmt.step()) {
        ShareRecord rec;
        rec.id = stmt.column_int(0);
        // NOT NULL in our table; a foreign table might still hold NULL there.
        rec.item_id = stmt.column_text(1).value_or("");
        rec.path = stmt.column_text(2).value_or("");
        rec.web_url = stmt.column_text(3).value_or("");
        rec.permission_id = stmt.column_text(4);
        rec.link_type = stmt.column_text(5);
        rec.scope = stmt.column_text(6);
        rec.created_at = stmt.column_text(7);
        records.push_back(std::move(rec));
    }
    return records;
}

void delete_share(std::int64_t rec_id, const std::filesystem::path& file) {
    sqlite::Connection conn(file, false, "delete_share");
    sqlite::Statement stmt(conn, "DELETE FROM shares WHERE id = ?");
    stmt.bind(1, rec_id);
    while (stmt.step()) {
    }
}

void cleanup_missing(DriveLookup& drive, const std::filesystem::path& file, Progress* progress) {
    const std::vector<ShareRecord> records = list_shares(file);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ShareRecord& rec = records[i];
        if (progress) {
            progress->count(i, records.size());
        }
        Presence presence = Presence::unknown;
        try {
            presence = drive.presence(rec.path);
        } catch (const std::exception&) {
            // No network, a rejected token, an unreadable answer: we do not know, so keep it.
        }
        if (presence == Presence::absent) {
            delete_share(rec.id, file);  // the drive says nothing is there
        }
    }
    if (progress) {
        progress->count(records.size(), records.size());
    }
}

}  // namespace parvelo::db
