// SPDX-License-Identifier: MIT
#include "base/utf8.h"

namespace parvelo {

std::string to_utf8(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

std::filesystem::path from_utf8(const std::string& s) {
    return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

std::string native_text(const std::filesystem::path& p) {
    std::filesystem::path copy = p;
    return to_utf8(copy.make_preferred());
}

}  // namespace parvelo
