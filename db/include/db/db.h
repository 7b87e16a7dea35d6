// SPDX-License-Identifier: MIT
#pragma once
// The share history: one SQLite table, opened and closed by every operation.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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
    // The drive (the Microsoft account's) that holds the share; none in records written before
    // the history knew it.
    std::optional<std::string> drive_id;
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

// The file's schema version that this program writes: 1 added `drive_id`. Older files are
// brought up to it by init_db; newer ones are used as far as this program knows them.
inline constexpr int SCHEMA_VERSION = 1;

// Creates the file and the table when they are missing, then adds what an older file lacks.
// A table `shares` of a shape this program does not know is left as it is.
void init_db(const std::filesystem::path& file = DB_PATH);
// Proves that the history takes a write, without keeping one: a change inside a transaction
// that is rolled back, so the file's bytes stay as they were. Throws Error when the file is
// read-only, its folder is not writable, or another program holds it locked.
void check_writable(const std::filesystem::path& file = DB_PATH);

void add_share(const std::string& item_id, const std::string& path, const std::string& web_url,
               const std::string& permission_id, const std::string& link_type,
               const std::string& scope, const std::string& created_at, const std::string& drive_id,
               const std::filesystem::path& file = DB_PATH);
std::vector<ShareRecord> list_shares(const std::filesystem::path& file = DB_PATH);
void delete_share(std::int64_t rec_id, const std::filesystem::path& file = DB_PATH);
// The record names its share's new drive path, after the share's folder was renamed.
void move_share(std::int64_t rec_id, const std::string& path,
                const std::filesystem::path& file = DB_PATH);
// Records the drive of a record that has none yet; a record that names one keeps it.
void set_drive_if_unknown(std::int64_t rec_id, const std::string& drive_id,
                          const std::filesystem::path& file = DB_PATH);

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
    using Answered = std::function<void(std::size_t index, Presence presence)>;

    virtual ~DriveLookup() = default;
    // The signed-in drive's id; throws when it cannot be had.
    virtual std::string drive_id() = 0;
    virtual Presence presence(const std::string& drive_path) = 0;
    // Looks every path up, several at a time where the drive allows it, and calls `answered`
    // once per path as its answer arrives, in any order; a look-up that fails answers unknown.
    // What `answered` throws ends the whole run and reaches the caller. This one asks
    // presence() for one path after the other.
    virtual void presence_all(const std::vector<std::string>& drive_paths,
                              const Answered& answered);

    // A recorded share as the cleanup asks about it: where it was made, and its item.
    struct Share {
        std::string drive_path;
        std::string item_id;
    };
    // As presence_all, for recorded shares: a drive that can answer for many at once (a listing
    // of their folder) does so here. This one asks presence_all for their paths.
    virtual void presence_of_shares(const std::vector<Share>& shares, const Answered& answered);
};

// What the cleanup tells its caller about each record whose answer it has applied, in the
// history's order.
struct CleanupReport {
    std::function<void(std::int64_t rec_id)> dropped;
    std::function<void(std::int64_t rec_id, const std::string& drive_id)> drive_recorded;
};

// Drops the records of the signed-in drive whose drive path the drive reports as absent; every
// other outcome keeps the record. Records of another drive are kept without a look-up. A record
// that names no drive is kept as well, and when the drive finds its folder, it is recorded as the
// signed-in drive's from then on. Without the signed-in drive's id nothing is looked up or
// dropped, and the failure reaches the caller, as do failures of the database.
// The look-ups overlap (presence_of_shares), but their answers are applied in the history's order,
// newest first: an answer waits until those of all newer records are applied, so the outcome is
// the one of looking up one record after the other. `progress`, when given, counts the records
// applied; a Cancelled from it or from a look-up ends the cleanup, and the records not applied
// stay. `report` hears of every drop and every drive recorded, as they are applied.
void cleanup_missing(DriveLookup& drive, const std::filesystem::path& file = DB_PATH,
                     Progress* progress = nullptr, const CleanupReport& report = {});

}  // namespace parvelo::db
