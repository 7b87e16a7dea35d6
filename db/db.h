#pragma once
// The share history: one SQLite table, opened and closed by every operation.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace graph {
class GraphClient;
}

namespace db {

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

void init_db(const std::filesystem::path& file = DB_PATH);
void add_share(const std::string& item_id, const std::string& path, const std::string& web_url,
               const std::string& permission_id, const std::string& link_type,
               const std::string& scope, const std::string& created_at,
               const std::filesystem::path& file = DB_PATH);
std::vector<ShareRecord> list_shares(const std::filesystem::path& file = DB_PATH);
void delete_share(std::int64_t rec_id, const std::filesystem::path& file = DB_PATH);
// Drops the records whose drive path the drive reports as not existing; a failed look-up keeps
// the record. Failures of the database reach the caller.
void cleanup_missing(graph::GraphClient& gc, const std::filesystem::path& file = DB_PATH);

}  // namespace db
