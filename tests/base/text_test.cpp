// SPDX-License-Identifier: MIT
#include "base/text.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace parvelo {
namespace {

// Checks the two forms of one_line: text has its control characters swapped one for one, so "\r\n"
// leaves two blanks, while an exception's message also loses the blanks at its end and gives way
// to a fixed text when nothing is left.
TEST(OneLine, TurnsControlCharactersIntoBlanks) {
    // Split in two because a hex escape takes in every hex digit after it: "\x01e" would be one
    // character.
    EXPECT_EQ(one_line("a\nb\r\nc\td\x01"
                       "e"),
              "a b  c d e");
    EXPECT_EQ(one_line("Müller\n"), "Müller ");  // UTF-8 bytes stay
    EXPECT_EQ(one_line(""), "");
}

TEST(OneLine, GivesAnExceptionsMessageWithoutTheBlanksItsLineBreaksLeave) {
    struct Case {
        const char* message;
        const char* line;
    };
    for (const Case& c : {
             Case{"VipsJpeg: Premature end of JPEG file\nVipsJpeg: out of order read\n",
                  "VipsJpeg: Premature end of JPEG file VipsJpeg: out of order read"},
             Case{"kein Platz\r\n\t", "kein Platz"},
             Case{"  vorn bleibt", "  vorn bleibt"},
             Case{"", "unbekannter Fehler"},
             Case{"\n\n ", "unbekannter Fehler"},
         }) {
        EXPECT_EQ(one_line(std::runtime_error(c.message)), c.line) << c.message;
    }
}

}  // namespace
}  // namespace parvelo
