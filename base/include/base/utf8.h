// SPDX-License-Identifier: MIT
#pragma once
// Paths as UTF-8 text and back. Every string in the program is UTF-8; a path is converted only
// here, never through a narrow code page (which on Windows would lose umlauts).
#include <filesystem>
#include <string>

namespace parvelo {

std::string to_utf8(const std::filesystem::path& p);
std::filesystem::path from_utf8(const std::string& s);
// The path's text with the platform's separators (backslashes on Windows), as UTF-8.
std::string native_text(const std::filesystem::path& p);

}  // namespace parvelo
