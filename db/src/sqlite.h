// SPDX-License-Identifier: MIT
#pragma once
// A tiny RAII layer over the SQLite C API: a connection and its prepared statements, both
// released on every path out, so a failed operation never leaves the file open.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace parvelo::db::sqlite {

class Connection {
  public:
    // `create` allows making a new file; without it a missing file fails to open.
    Connection(const std::filesystem::path& file, bool create, const std::string& op);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* get() const { return db_; }
    // Runs statements that return no rows.
    void exec(const char* sql);
    // Throws db::Error with the file, what went wrong and SQLite's text for the last failure.
    [[noreturn]] void fail() const;

  private:
    sqlite3* db_ = nullptr;
    std::string file_;  // as shown in failure texts
    std::string op_;
};

class Statement {
  public:
    Statement(Connection& conn, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(int index, const std::string& text);
    void bind(int index, std::int64_t value);
    // True while a row is available; false when the statement has finished.
    bool step();

    std::int64_t column_int(int index) const;
    std::optional<std::string> column_text(int index) const;

  private:
    Connection& conn_;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace parvelo::db::sqlite
