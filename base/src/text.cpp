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

}  // namespace parvelo
