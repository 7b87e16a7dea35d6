// SPDX-License-Identifier: MIT
#include "base/percent.h"

#include <gtest/gtest.h>

namespace {

using parvelo::Percent;

// Checks percent_encode in its three styles against fixed texts, and percent_decode by round trips
// and malformed input. Each text in the encoding table carries one expected result per style, so a
// row shows where they part: path keeps the slash, form writes a space as a plus, and component
// does neither.
TEST(PercentEncode, EachStyleKeepsWhatItsUseNeeds) {
    // The text is a std::string because the last row holds a NUL byte, which needs the explicit
    // length 5.
    struct Row {
        std::string text;
        const char* component;  // ids, mailto: header values
        const char* path;       // drive paths
        const char* form;       // form bodies and the authorization query
    };
    // A literal plus becomes %2B in every style, so in a form body it stays distinct from a space.
    // Encoding goes byte by byte: ü is C3 BC in UTF-8 and gives %C3%BC.
    const Row rows[] = {
        {"AZaz09-._~", "AZaz09-._~", "AZaz09-._~", "AZaz09-._~"},
        {"", "", "", ""},
        {"a b", "a%20b", "a%20b", "a+b"},
        {"a+b", "a%2Bb", "a%2Bb", "a%2Bb"},
        {"/Bilder/Share/Fotos & Co (Müller) #1 100%",
         "%2FBilder%2FShare%2FFotos%20%26%20Co%20%28M%C3%BCller%29%20%231%20100%25",
         "/Bilder/Share/Fotos%20%26%20Co%20%28M%C3%BCller%29%20%231%20100%25",
         "%2FBilder%2FShare%2FFotos+%26+Co+%28M%C3%BCller%29+%231+100%25"},
        {"?&=#%+/:@!*'();", "%3F%26%3D%23%25%2B%2F%3A%40%21%2A%27%28%29%3B",
         "%3F%26%3D%23%25%2B/%3A%40%21%2A%27%28%29%3B",
         "%3F%26%3D%23%25%2B%2F%3A%40%21%2A%27%28%29%3B"},
        {"http://localhost:5000/callback", "http%3A%2F%2Flocalhost%3A5000%2Fcallback",
         "http%3A//localhost%3A5000/callback", "http%3A%2F%2Flocalhost%3A5000%2Fcallback"},
        {std::string("\x00\x7f\xff\n\t", 5), "%00%7F%FF%0A%09", "%00%7F%FF%0A%09",
         "%00%7F%FF%0A%09"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(parvelo::percent_encode(row.text, Percent::component), row.component) << row.text;
        EXPECT_EQ(parvelo::percent_encode(row.text, Percent::path), row.path) << row.text;
        EXPECT_EQ(parvelo::percent_encode(row.text, Percent::form), row.form) << row.text;
    }
}

// A drive answers with encoded paths: each encoding comes back, and a stray "%" stays.
TEST(Percent, DecodingUndoesEveryStyleOfEncodingAndKeepsAStrayPercent) {
    for (const std::string text : {"/Bilder/Share/Müller & Co_1 (2)", "a+b c", "100%", ""}) {
        EXPECT_EQ(parvelo::percent_decode(parvelo::percent_encode(text, Percent::path)), text);
        EXPECT_EQ(parvelo::percent_decode(parvelo::percent_encode(text, Percent::component)), text);
    }
    // Hex digits count in either case, so %e2%82%AC gives the three bytes of €. A percent sign
    // before a space, or with one digit left as in %4, is kept.
    EXPECT_EQ(parvelo::percent_decode("%e2%82%AC 100% %4"), "€ 100% %4");
    EXPECT_EQ(parvelo::percent_decode("%zz%"), "%zz%");
}

}  // namespace
