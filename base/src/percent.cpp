// SPDX-License-Identifier: MIT
#include "base/percent.h"

namespace parvelo {

namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string percent_encode(std::string_view text, Percent style) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // The slash stays literal for Percent::path alone, so "a/b" keeps its separator there and
        // becomes "a%2Fb" in the other styles.
        if (is_unreserved(c) || (style == Percent::path && c == '/')) {
            out += ch;
        } else if (style == Percent::form && c == ' ') {
            out += '+';
        } else {
            // Both indexes stay within 0 to 15 because c is unsigned: byte 0xC3 gives 12 and 3,
            // hence "%C3".
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    return out;
}

}  // namespace parvelo
