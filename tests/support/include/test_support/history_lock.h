// SPDX-License-Identifier: MIT
#pragma once
// Another program's connection to a history file that holds it locked until released.
#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>

#include "base/utf8.h"

namespace parvelo::test_support {

// Opens its own SQLite connection and holds an exclusive transaction on it, so that other
// connections cannot write. Ending it by rollback leaves the content as it was.
class HistoryLock {
  public:
    explicit HistoryLock(const std::filesystem::path& file) {
        if (sqlite3_open(to_utf8(file).c_str(), &db_) != SQLITE_OK ||
            sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            // A throwing constructor gets no destructor call, and sqlite3_open may leave a handle
            // even when it fails.
            sqlite3_close(db_);
            throw std::runtime_error("test could not lock the history");
        }
    }
    ~HistoryLock() { release(); }
    HistoryLock(const HistoryLock&) = delete;
    HistoryLock& operator=(const HistoryLock&) = delete;

    void release() {
        if (db_ != nullptr) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db_);
            // Null marks the lock as released, so the destructor after an explicit release() does
            // nothing.
            db_ = nullptr;
        }
    }

  private:
    sqlite3* db_ = nullptr;
};

}  // namespace parvelo::test_support
