// SPDX-License-Identifier: MIT
#pragma once
// Archive entries deflated on the worker that made them, ahead of the archive.
#include <zip.h>

#include <cstdint>
#include <filesystem>

namespace parvelo::exporting {

struct DeflatedEntry {
    std::filesystem::path data;  // the raw Deflate stream
    std::uint32_t crc = 0;       // of the entry's content
    std::uint64_t size = 0;      // of the content
    std::uint64_t compressed = 0;
};

// Deflates `file` into the file `data`; throws std::runtime_error.
DeflatedEntry deflate_file(const std::filesystem::path& file, const std::filesystem::path& data);

// A libzip source that hands the entry to the archive as it is, already deflated, so that
// zip_close only copies it; null, with the archive's error set, when libzip refuses it.
zip_source_t* deflated_source(zip_t* archive, const DeflatedEntry& entry);

}  // namespace parvelo::exporting
