// SPDX-License-Identifier: MIT
#pragma once
// Real database files in a temporary folder of their own, and the means to write and inspect
// them apart from the code under test: the sqlite3 shell and a raw connection.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/utf8.h"
#include "test_support/history_lock.h"
#include "test_support/temp_dir.h"

namespace test {

inline const char* CREATE_SHARES =
    "CREATE TABLE IF NOT EXISTS shares (id INTEGER PRIMARY KEY AUTOINCREMENT,item_id TEXT NOT "
    "NULL,path TEXT NOT NULL,web_url TEXT NOT NULL,permission_id TEXT,link_type TEXT,scope "
    "TEXT,created_at TEXT,UNIQUE(item_id, path))";

class DbFixture : public testing::Test {
  protected:
    // Runs SQL through the sqlite3 shell on `file`, so that the file is another program's. A
    // Windows test program cannot start the Linux shell it was built beside; there a connection
    // of its own writes the file.
    void shell(const std::string& sql) {
#ifdef _WIN32
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(parvelo::to_utf8(file).c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
        const std::string message = error ? error : "";
        sqlite3_free(error);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << message;
#else
        const std::filesystem::path script = dir / "script.sql";
        std::ofstream(script) << sql << "\n";
        const std::string cmd =
            std::string(SQLITE3_SHELL) + " '" + file.string() + "' < '" + script.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << sql;
        std::filesystem::remove(script);
#endif
    }

    std::string bytes() const {
        return parvelo::test_support::read_file(file);
    }

    // Files in the folder besides the database itself (journals left behind, say).
    std::vector<std::string> others() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path() != file) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    const parvelo::test_support::TempDir temp{"pvo_db_test_"};
    const std::filesystem::path dir = temp.path();
    const std::filesystem::path file = dir / "share_history.db";
};

using Locker = parvelo::test_support::HistoryLock;

}  // namespace test
