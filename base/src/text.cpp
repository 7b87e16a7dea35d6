// SPDX-License-Identifier: MIT
#include "base/text.h"

namespace parvelo {

std::string one_line(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20) {
            c = ' ';
        }
    }
    return text;
}

std::string one_line(const std::exception& e) {
    std::string text = one_line(std::string(e.what()));
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text.empty() ? "unbekannter Fehler" : text;
}

}  // namespace parvelo
