/*
 * Opens a SQLite file and runs prepared statements on it, with failures thrown as
 * std::runtime_error and handles released by destructors. A Statement is compiled on an open
 * Connection, takes its values through bind and is then stepped; its columns are read while step
 * returns true. SQLite failures in a Statement are raised by its Connection, which puts the
 * operation and file name first, so the Connection must outlive it.
 */
#include "sqlite.h"

#include <sqlite3.h>

#include <limits>
#include <stdexcept>

namespace db::sqlite {

namespace {
// Another process (a second instance, a database browser) may hold the lock for a moment.
constexpr int BUSY_TIMEOUT_MS = 3000;
}  // namespace

Connection::Connection(const std::filesystem::path& file, bool create, const std::string& op) {
    // SQLite takes file names as UTF-8 on every platform, so one conversion serves both the
    // message and the open call.
    const auto name = file.u8string();
    context_ = op + ": " + std::string(name.begin(), name.end());
    int flags = SQLITE_OPEN_READWRITE;
    if (create) {
        flags |= SQLITE_OPEN_CREATE;
    }
    const int rc =
        sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // The message belongs to the handle, so it is copied before the close; without a handle,
        // the result code alone gives the text.
        const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close_v2(db_);  // a handle is returned even on failure
        db_ = nullptr;
        throw std::runtime_error(context_ + ": " + why);
    }
    sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
}

Connection::~Connection() {
    sqlite3_close_v2(db_);
}

void Connection::fail() const {
    throw std::runtime_error(context_ + ": " + sqlite3_errmsg(db_));
}

Statement::Statement(Connection& conn, const char* sql) : conn_(conn) {
    if (sqlite3_prepare_v2(conn_.get(), sql, -1, &stmt_, nullptr) != SQLITE_OK) {
        conn_.fail();
    }
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

void Statement::bind(int index, const std::string& text) {
    if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        throw std::runtime_error("text too long for the database");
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

std::int64_t Statement::column_int(int index) const {
    return sqlite3_column_int64(stmt_, index);
}

std::optional<std::string> Statement::column_text(int index) const {
    // The bytes are copied below because SQLite's pointer may not outlast the next step.
    const auto* text = sqlite3_column_text(stmt_, index);
    if (text == nullptr) {
        return std::nullopt;  // NULL
    }
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(stmt_, index)));
}

}  // namespace db::sqlite
