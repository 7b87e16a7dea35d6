// SPDX-License-Identifier: MIT
#include "base/percent.h"

namespace parvelo {

namespace {

// Turns text into percent-encoded form and back, one byte at a time. Encoding keeps the unreserved
// characters, and the style decides whether a slash stays or a space becomes a plus. Decoding
// takes hex digits of either case and copies a broken escape as it stands.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the sign: "a%4" stays as it is, while "%C3" gives 12 * 16 + 3
        // = 195.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        // A plus is copied too, not turned into a space.
        out += text[i];
    }
    return out;
}

std::string percent_encode(std::string_view text, Percent style) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Unsigned, because a negative char would index HEX out of range.
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c) || (style == Percent::path && c == '/')) {
            out += ch;
        } else if (style == Percent::form && c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    return out;
}

}  // namespace parvelo
