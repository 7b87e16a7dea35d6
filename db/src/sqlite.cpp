// SPDX-License-Identifier: MIT
#include "sqlite.h"

#include <sqlite3.h>

#include <limits>

#include "base/utf8.h"
#include "db/db.h"

namespace parvelo::db::sqlite {

namespace {

// Another process (a second instance, a database browser) may hold the lock for a moment.
constexpr int BUSY_TIMEOUT_MS = 3000;

// What a failure means for the user, by SQLite's primary result code.
const char* reason(int code) {
    // Extended codes keep the primary code in their low byte: SQLITE_IOERR_READ is 266, and 266 &
    // 0xFF gives 10, SQLITE_IOERR. Each text continues a sentence that starts with the file name,
    // so it has to begin with its verb.
    switch (code & 0xFF) {
        case SQLITE_NOTADB:
            return "ist keine SQLite-Datenbank";
        case SQLITE_CORRUPT:
            return "ist beschädigt";
        case SQLITE_READONLY:
            return "ist schreibgeschützt, oder ihr Ordner ist es";
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return "ist von einem anderen Programm gesperrt";
        case SQLITE_CANTOPEN:
            return "kann nicht geöffnet werden";
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return "ist nicht zugänglich";
        case SQLITE_FULL:
            return "kann nicht geschrieben werden, der Datenträger ist voll";
        case SQLITE_IOERR:
            return "kann nicht gelesen oder geschrieben werden";
        // A missing table or column comes under this general code when a statement is prepared.
        case SQLITE_ERROR:
            return "hat nicht den erwarteten Aufbau";
        case SQLITE_TOOBIG:
        case SQLITE_CONSTRAINT:
        case SQLITE_MISMATCH:
        case SQLITE_RANGE:
            return "nimmt den Wert nicht an";
        default:
            return "meldet einen Fehler";
    }
}

[[noreturn]] void throw_error(const std::string& file, const std::string& op, int code,
                              const std::string& text) {
    throw Error(file + " " + reason(code) + " (" + op + ": " + text + ")", code);
}

}  // namespace

Connection::Connection(const std::filesystem::path& file, bool create, const std::string& op)
    : op_(op) {
    const std::string name = to_utf8(file);
    // The full path in failure texts; the name as given when not even that can be formed.
    std::error_code ec;
    const std::filesystem::path shown = std::filesystem::absolute(file, ec);
    file_ = to_utf8(ec ? file : shown);
    // A write-protected file can still open, for reading only; the failure then comes with the
    // first write.
    int flags = SQLITE_OPEN_READWRITE;
    if (create) {
        flags |= SQLITE_OPEN_CREATE;
    }
    const int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // Copied before the close, since the message belongs to the handle. The destructor does
        // not run when a constructor throws, so the handle has to be closed here.
        const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close_v2(db_);  // a handle is returned even on failure
        db_ = nullptr;
        throw_error(file_, op_, rc, why);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
}

Connection::~Connection() {
    // An open transaction is rolled back here.
    sqlite3_close_v2(db_);
}

// One string may hold several statements; they run in order up to the first failure. No error text
// is requested, since fail() reads it from the handle.
void Connection::exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail();
    }
}

// Reads the handle's most recent error, so call it before any other SQLite call on this
// connection.
void Connection::fail() const {
    throw_error(file_, op_, sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

Statement::Statement(Connection& conn, const char* sql) : conn_(conn) {
    if (sqlite3_prepare_v2(conn_.get(), sql, -1, &stmt_, nullptr) != SQLITE_OK) {
        conn_.fail();
    }
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

// Parameters count from 1. SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's text
// may be gone before step().
void Statement::bind(int index, const std::string& text) {
    if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        throw Error("Text zu lang für den Verlauf", SQLITE_TOOBIG);
    }
    if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
        conn_.fail();
    }
}

void Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) {
        conn_.fail();
    }
}

// A statement without result rows does its work in the first call and returns false, so it has to
// be stepped even when no row is expected.
bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    conn_.fail();
}

// Columns count from 0, unlike the parameters of bind; NULL reads as 0.
std::int64_t Statement::column_int(int index) const {
    return sqlite3_column_int64(stmt_, index);
}

std::optional<std::string> Statement::column_text(int index) const {
    // Fetched before the byte count because this call may convert the value, which can change its
    // length.
    const auto* text = sqlite3_column_text(stmt_, index);
    if (text == nullptr) {
        return std::nullopt;  // NULL
    }
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(stmt_, index)));
}

}  // namespace parvelo::db::sqlite
