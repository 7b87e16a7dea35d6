// SPDX-License-Identifier: MIT
#pragma once
// The share history: one SQLite table, opened and closed by every operation.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/progress.h"

namespace parvelo::db {

inline constexpr const char* DB_PATH = "share_history.db";

struct ShareRecord {
    std::int64_t id = 0;
    std::string item_id;
    std::string path;
    std::string web_url;
    std::optional<std::string> permission_id;
    std::optional<std::string> link_type;
    std::optional<std::string> scope;
    std::optional<std::string> created_at;
};

// A failure of the history file. what() names the file and says in German what is wrong with
// it, with the operation and SQLite's own text in parentheses.
class Error : public std::runtime_error {
  public:
    Error(const std::string& what, int sqlite_code)
        : std::runtime_error(what), sqlite_code_(sqlite_code) {}
    int sqlite_code() const { return sqlite_code_; }

  private:
    int sqlite_code_;
};

void init_db(const std::filesystem::path& file = DB_PATH);
// Proves that the history takes a write, without keeping one: a change inside a transaction
// that is rolled back, so the file's bytes stay as they were. Throws Error when the file is
// read-only, its folder is not writable, or another program holds it locked.
void check_writable(const std::filesystem::path& file = DB_PATH);

void add_share(const std::string& item_id, const std::string& path, const std::string& web_url,
               const std::string& permission_id, const std::string& link_type,
               const std::string& scope, const std::string& created_at,
               const std::filesystem::path& file = DB_PATH);
std::vector<ShareRecord> list_shares(const std::filesystem::path& file = DB_PATH);
void delete_share(std::int64_t rec_id, const std::filesystem::path& file = DB_PATH);

// What the drive says about a recorded drive path.
enum class Presence {
    present,  // the drive has an item there
    absent,   // the drive answered that nothing exists there
    unknown,  // any other answer
};

// The drive look-up that the cleanup needs; a look-up may also throw (no network, a rejected
// token), which counts as unknown.
class DriveLookup {
  public:
    virtual ~DriveLookup() = default;
    virtual Presence presence(const std::string& drive_path) = 0;
};

// Drops the records whose drive path the drive reports as absent; every other outcome keeps
// the record. Failures of the database reach the caller. `progress`, when given, hears of each
// record visited; a Cancelled from it ends the cleanup, and the records not visited stay.
void cleanup_missing(DriveLookup& drive, const std::filesystem::path& file = DB_PATH,
                     Progress* progress = nullptr);

}  // namespace parvelo::db
