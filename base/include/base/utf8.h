// SPDX-License-Identifier: MIT
#pragma once
// UTF-8 text: paths as UTF-8 and back, and its characters one by one. Every string in the
// program is UTF-8; a path is converted only here, never through a narrow code page (which on
// Windows would lose umlauts).
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace parvelo {

std::string to_utf8(const std::filesystem::path& p);
std::filesystem::path from_utf8(const std::string& s);
// The path's text with the platform's separators (backslashes on Windows), as UTF-8.
std::string native_text(const std::filesystem::path& p);

// One character of UTF-8 text.
struct CodePoint {
    char32_t value = 0xFFFD;  // U+FFFD where the bytes are no character
    std::size_t length = 1;   // how many bytes it takes, at least one
    bool valid = false;
};
// The character that begins at byte `pos` of `text` (pos < text.size()). A byte that begins no
// well-formed sequence (a continuation byte, a sequence cut short or broken off, an overlong
// form, a surrogate, a value past U+10FFFF) is no character: invalid, one byte long, so that the
// next one is looked for at the byte after it.
CodePoint code_point_at(std::string_view text, std::size_t pos);

}  // namespace parvelo
