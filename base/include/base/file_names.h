// SPDX-License-Identifier: MIT
#pragma once
// The rules for photo file names: which extensions count, what the stem is, and how a second file
// of the same name is named.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace parvelo {

inline const std::vector<std::string> SUPPORTED = {".jpg",  ".jpeg", ".png",  ".heic",
                                                   ".heif", ".tif",  ".tiff", ".webp"};

// The extension of a file name from its last "." on, lowered; empty when the "." is the first or
// the last character of the name or when there is none.
std::string extension_of(const std::filesystem::path& name);
// The name without its last extension (IMG_0001.JPG gives IMG_0001, a.b.jpg gives a.b).
std::string stem_of(const std::filesystem::path& name);
bool has_supported_extension(const std::filesystem::path& name);

// "{stem}{ext}", then "{stem} (2){ext}", "{stem} (3){ext}", …: the first name not `taken`.
std::string free_name(const std::string& stem, const std::string& ext,
                      const std::function<bool(const std::string&)>& taken);
// A file name as this platform's file systems tell names apart: as it is on POSIX, without
// regard to letter case on Windows. One implementation per platform (file_names_posix.cpp,
// file_names_win.cpp).
std::filesystem::path::string_type name_key(const std::filesystem::path& name);

}  // namespace parvelo
