// SPDX-License-Identifier: MIT
#include "db/db.h"

#include <algorithm>
#include <exception>

#include "sqlite.h"

namespace parvelo::db {

namespace {

// The columns that every version of the table has had since the first.
constexpr const char* FIRST_COLUMNS[] = {
    "id", "item_id", "path", "web_url", "permission_id", "link_type", "scope", "created_at"};

int user_version(sqlite::Connection& conn) {
    sqlite::Statement stmt(conn, "PRAGMA user_version");
    return stmt.step() ? static_cast<int>(stmt.column_int(0)) : 0;
}

std::vector<std::string> table_columns(sqlite::Connection& conn) {
    sqlite::Statement stmt(conn, "SELECT name FROM pragma_table_info('shares')");
    std::vector<std::string> names;
    while (stmt.step()) {
        names.push_back(stmt.column_text(0).value_or(""));
    }
    return names;
}

bool has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

void init_db(const std::filesystem::path& file) {
    sqlite::Connection conn(file, true, "init_db");
    // Files written by earlier versions, or by other programs with this statement, stay readable:
    // the table is made exactly so, and what later versions added comes by the steps below.
    conn.exec(
        "CREATE TABLE IF NOT EXISTS shares (id INTEGER PRIMARY KEY AUTOINCREMENT,item_id TEXT NOT "
        "NULL,path TEXT NOT NULL,web_url TEXT NOT NULL,permission_id TEXT,link_type TEXT,scope "
        "TEXT,created_at TEXT,UNIQUE(item_id, path))");
    // A newer version's file is used as far as this one knows it, and not written here.
    if (user_version(conn) >= SCHEMA_VERSION) {
        return;
    }
    const std::vector<std::string> columns = table_columns(conn);
    for (const char* name : FIRST_COLUMNS) {
        if (!has(columns, name)) {
            return;  // not our table: left alone, and every operation on it fails clearly
        }
    }
    // Each step in one transaction with its version, so that a failure leaves the file as it was;
    // another instance may have taken the step in the meantime.
    conn.exec("BEGIN IMMEDIATE");
    if (user_version(conn) < 1) {
        if (!has(columns, "drive_id")) {
            conn.exec("ALTER TABLE shares ADD COLUMN drive_id TEXT");
        }
        conn.exec("PRAGMA user_version = 1");
    }
    conn.exec("COMMIT");
}

void check_writable(const std::filesystem::path& file) {
    sqlite::Connection conn(file, false, "check_writable");
    conn.exec("BEGIN IMMEDIATE");
    conn.exec("CREATE TABLE parvelo_write_check (x)");
    conn.exec("ROLLBACK");
}

void add_share(const std::string& item_id, const std::string& path, const std::string& web_url,
               const std::string& permission_id, const std::string& link_type,
               const std::string& scope, const std::string& created_at, const std::string& drive_id,
               const std::filesystem::path& file) {
    sqlite::Connection conn(file, false, "add_share");
    // An empty drive id is no drive: stored as NULL, as in the records made before it was known.
    sqlite::Statement stmt(conn,
                           "INSERT OR IGNORE INTO shares (item_id, path, web_url, permission_id, "
                           "link_type, scope, created_at, drive_id) VALUES "
                           "(?,?,?,?,?,?,?,NULLIF(?,''))");
    stmt.bind(1, item_id);
    stmt.bind(2, path);
    stmt.bind(3, web_url);
    stmt.bind(4, permission_id);
    stmt.bind(5, link_type);
    stmt.bind(6, scope);
    stmt.bind(7, created_at);
    stmt.bind(8, drive_id);
    while (stmt.step()) {
    }
}

std::vector<ShareRecord> list_shares(const std::filesystem::path& file) {
    sqlite::Connection conn(file, false, "list_shares");
    sqlite::Statement stmt(conn,
                           "SELECT id, item_id, path, web_url, permission_id, link_type, scope, "
                           "created_at, drive_id FROM shares ORDER BY id DESC");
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
        rec.drive_id = stmt.column_text(8);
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

void move_share(std::int64_t rec_id, const std::string& path, const std::filesystem::path& file) {
    sqlite::Connection conn(file, false, "move_share");
    sqlite::Statement stmt(conn, "UPDATE OR IGNORE shares SET path = ? WHERE id = ?");
    stmt.bind(1, path);
    stmt.bind(2, rec_id);
    while (stmt.step()) {
    }
}

void set_drive_if_unknown(std::int64_t rec_id, const std::string& drive_id,
                          const std::filesystem::path& file) {
    sqlite::Connection conn(file, false, "set_drive_if_unknown");
    sqlite::Statement stmt(
        conn, "UPDATE shares SET drive_id = NULLIF(?,'') WHERE id = ? AND drive_id IS NULL");
    stmt.bind(1, drive_id);
    stmt.bind(2, rec_id);
    while (stmt.step()) {
    }
}

void DriveLookup::presence_all(const std::vector<std::string>& drive_paths,
                               const Answered& answered) {
    for (std::size_t i = 0; i < drive_paths.size(); ++i) {
        Presence verdict = Presence::unknown;
        try {
            verdict = presence(drive_paths[i]);
        } catch (const std::exception&) {
            // No network, a rejected token, an unreadable answer: we do not know.
        }
        answered(i, verdict);
    }
}

void DriveLookup::presence_of_shares(const std::vector<Share>& shares, const Answered& answered) {
    std::vector<std::string> paths;
    paths.reserve(shares.size());
    for (const Share& share : shares) {
        paths.push_back(share.drive_path);
    }
    presence_all(paths, answered);
}

void cleanup_missing(DriveLookup& drive, const std::filesystem::path& file, Progress* progress,
                     const CleanupReport& report) {
    const std::vector<ShareRecord> records = list_shares(file);
    const std::size_t total = records.size();
    if (progress) {
        progress->count(0, total);
    }
    if (records.empty()) {
        return;
    }
    const std::string signed_in = drive.drive_id();  // asked once, and only when there is a record

    // Each record's verdict once its answer is in; another account's shares are decided at once:
    // this drive cannot say whether they are gone.
    std::vector<std::optional<Presence>> verdicts(total);
    std::vector<std::size_t> looked_up;  // the record of each look-up
    std::vector<DriveLookup::Share> shares;
    for (std::size_t i = 0; i < total; ++i) {
        if (records[i].drive_id && *records[i].drive_id != signed_in) {
            verdicts[i] = Presence::unknown;
        } else {
            looked_up.push_back(i);
            shares.push_back({records[i].path, records[i].item_id});
        }
    }

    std::size_t applied = 0;
    const auto apply_ready = [&] {
        while (applied < total && verdicts[applied]) {
            const ShareRecord& rec = records[applied];
            const Presence presence = *verdicts[applied];
            if (!rec.drive_id) {
                // Recorded before the history knew drives: whose it is shows only when it is
                // found.
                if (presence == Presence::present) {
                    set_drive_if_unknown(rec.id, signed_in, file);
                    if (report.drive_recorded) {
                        report.drive_recorded(rec.id, signed_in);
                    }
                }
            } else if (presence == Presence::absent) {
                // The drive says nothing is there; another drive's records are never absent here,
                // their verdict being unknown.
                delete_share(rec.id, file);
                if (report.dropped) {
                    report.dropped(rec.id);
                }
            }
            ++applied;
            if (progress) {
                progress->count(applied, total);
            }
        }
    };
    apply_ready();
    drive.presence_of_shares(shares, [&](std::size_t k, Presence presence) {
        if (k < looked_up.size() && !verdicts[looked_up[k]]) {
            verdicts[looked_up[k]] = presence;
            apply_ready();
        }
    });
    // A look-up that never answered leaves its record as a failed one does.
    for (std::optional<Presence>& verdict : verdicts) {
        if (!verdict) {
            verdict = Presence::unknown;
        }
    }
    apply_ready();
}

}  // namespace parvelo::db
