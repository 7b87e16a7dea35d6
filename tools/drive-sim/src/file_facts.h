// SPDX-License-Identifier: MIT
// What the simulated drive needs to know of a local entry, asked of the operating system (one
// source per platform).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace parvelo::drive_sim {

struct FileFacts {
    // The entry's identity: the same file keeps it, a file written anew under the same name gets
    // another one.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    double changed = 0;   // last change of the entry itself, seconds since the Unix epoch
    double modified = 0;  // last change of its content
    std::uintmax_t size = 0;
    bool folder = false;
    bool regular = false;  // a plain file (neither a folder nor a device, pipe, ...)
};

// The facts of the entry at `path`, following links; none when there is no such entry or it
// cannot be looked at.
std::optional<FileFacts> facts_of(const std::filesystem::path& path);

}  // namespace parvelo::drive_sim
