// SPDX-License-Identifier: MIT
#include <sys/stat.h>

#include "file_facts.h"

namespace parvelo::drive_sim {

namespace {

// Fills every fact from a single stat call, so they all describe the same look at the entry, and
// turns its timestamps into fractional seconds.
double seconds(const timespec& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

std::optional<FileFacts> facts_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    FileFacts facts;
    facts.device = static_cast<std::uint64_t>(st.st_dev);
    facts.inode = static_cast<std::uint64_t>(st.st_ino);
    // The status change time, which moves on a rename or a new mode too, not a creation time.
    facts.changed = seconds(st.st_ctim);
    facts.modified = seconds(st.st_mtim);
    facts.size = static_cast<std::uintmax_t>(st.st_size);
    facts.folder = S_ISDIR(st.st_mode);
    facts.regular = S_ISREG(st.st_mode);
    return facts;
}

}  // namespace parvelo::drive_sim
