// SPDX-License-Identifier: MIT
#include "base/text.h"

#include <algorithm>

namespace parvelo {

std::string one_line(std::string text) {
    for (char& c : text) {
        // The cast matters where char is signed: without it the bytes of a multi-byte UTF-8
        // character would be negative and turn into spaces.
        if (static_cast<unsigned char>(c) < 0x20) {
            c = ' ';
        }
    }
    return text;
}

std::string one_line(const std::exception& e) {
    std::string text = one_line(std::string(e.what()));
    // A line break at the end of what() has become a space by now and goes here.
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text.empty() ? "unbekannter Fehler" : text;
}

bool same_ascii_text(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace parvelo
