// SPDX-License-Identifier: MIT
#include "base/utf8.h"

namespace parvelo {

// u8string() yields UTF-8 whatever the platform's own path encoding; the copy only turns char8_t
// into char.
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

// Needs pos < text.size(), since the lead byte is read before any check. A malformed sequence
// gives the empty result {}.
CodePoint code_point_at(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    // The lead byte gives the length, its own bits of the value, and the least value that needs
    // that many bytes (anything less is an overlong form).
    std::size_t length = 0;
    char32_t value = 0;
    char32_t least = 0;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        least = 0x10000;
    } else {
        return {};
    }
    if (text.size() - pos < length) {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return {};
        }
        // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // Catches what the lead byte lets through: E0 80 80 is overlong, F4 90 80 80 gives 0x110000.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return {};
    }
    return {value, length, true};
}

}  // namespace parvelo
