// SPDX-License-Identifier: MIT
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace parvelo {
namespace {

// Checks what code_point_at makes of the bytes at an offset: the value, the length in bytes and
// whether it is a character at all. Malformed input gives U+FFFD with length 1, however many bytes
// looked right, so a caller stepping by the length tries again at the very next byte.
TEST(CodePointAt, DecodesWellFormedCharactersAndNothingElse) {
    struct Case {
        const char* what;
        std::string text;
        char32_t value;  // U+FFFD for no character
        std::size_t length;
    };
    // Worked by hand, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. Read the same way, ED A0 80 would be
    // 0xD800 and F4 90 80 80 would be 0x110000, hence their rejection.
    const Case cases[] = {
        {"ASCII", "a", U'a', 1},
        {"NUL is a character", std::string(1, '\0'), 0, 1},
        {"two bytes", "\xC3\xA9", 0xE9, 2},
        {"three bytes", "\xE2\x82\xAC", 0x20AC, 3},
        {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4},
        {"the last code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"a non-breaking space", "\xC2\xA0", 0xA0, 2},
        {"a lone continuation byte", "\x80", 0xFFFD, 1},
        {"an overlong space in two bytes", "\xC0\xA0", 0xFFFD, 1},
        {"an overlong two-byte lead C1", "\xC1\xBF", 0xFFFD, 1},
        {"an overlong space in three bytes", "\xE0\x80\xA0", 0xFFFD, 1},
        {"an overlong U+FFFF in four bytes", "\xF0\x8F\xBF\xBF", 0xFFFD, 1},
        {"a high surrogate", "\xED\xA0\x80", 0xFFFD, 1},
        {"a low surrogate", "\xED\xBF\xBF", 0xFFFD, 1},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 0xFFFD, 1},
        {"lead byte F5", "\xF5\x80\x80\x80", 0xFFFD, 1},
        {"a five-byte form", "\xF8\x88\x80\x80\x80", 0xFFFD, 1},
        {"FF", "\xFF", 0xFFFD, 1},
        {"cut short by the end", "\xE2\x82", 0xFFFD, 1},
        {"broken off by ASCII",
         "\xE2\x82"
         "A",
         0xFFFD, 1},
        {"broken off by a new lead byte", "\xF0\x9F\xC3\xA9", 0xFFFD, 1},
    };
    for (const Case& c : cases) {
        const CodePoint got = code_point_at(c.text, 0);
        EXPECT_EQ(got.value, c.value) << c.what;
        EXPECT_EQ(got.length, c.length) << c.what;
        // Validity is derived from the expected value, so a well-formed U+FFFD in the text would
        // need a check outside this table.
        EXPECT_EQ(got.valid, c.value != 0xFFFD) << c.what;
    }
}

TEST(CodePointAt, ReadsFromTheGivenByteAndNotPastTheText) {
    // "é€" and a sequence cut short by the end of the view, though the bytes go on beyond it.
    const std::string bytes = "\xC3\xA9\xE2\x82\xAC\xE2\x82\xAC";
    EXPECT_EQ(code_point_at(bytes, 2).value, 0x20ACu);
    // Byte 1 is A9, the second byte of "é".
    EXPECT_EQ(code_point_at(bytes, 1).valid, false);
    // The view holds bytes 0 to 6, so the "€" that starts at 5 lacks its last byte.
    EXPECT_EQ(code_point_at(std::string_view(bytes).substr(0, 7), 5).valid, false);
}

}  // namespace
}  // namespace parvelo
