// SPDX-License-Identifier: MIT
// Quoting for CreateProcessW by the MSVC argv rules; the real parser is exercised under Wine.
#include <gtest/gtest.h>

#include <stdexcept>

#include "mail/windows_command_line.h"

namespace parvelo::mail {
namespace {

TEST(WindowsCommandLine, QuotesEachArgumentByTheMsvcRules) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"/a", "/a"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"tab\there", "\"tab\there\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\b", "a\\b"},  // backslashes without a quote after them stay single
        {"\\\\srv\\share\\", "\\\\srv\\share\\"},  // unquoted, so a trailing backslash is literal
        {"a\\\"b", "\"a\\\\\\\"b\""},  // one backslash before a quote: 2n+1 then the quote
        {"C:\\Mit Leer\\", "\"C:\\Mit Leer\\\\\""},  // trailing backslashes doubled
        {"C:\\x\\\\ y\\\\", "\"C:\\x\\\\ y\\\\\\\\\""},
        {"Grüße ä", "\"Grüße ä\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote_windows_argument(c.in), c.out) << c.in;
    }
}

TEST(WindowsCommandLine, ProgramNameIsQuotedButNeverEscaped) {
    EXPECT_EQ(windows_command_line("outlook.exe", {"/a", "C:\\Eigene Dateien\\\"x\\"}),
              "outlook.exe /a \"C:\\Eigene Dateien\\\\\\\"x\\\\\"");
    EXPECT_EQ(windows_command_line("C:\\Program Files\\child.exe", {}),
              "\"C:\\Program Files\\child.exe\"");
    EXPECT_THROW(windows_command_line("a\"b.exe", {}), std::invalid_argument);
    EXPECT_THROW(windows_command_line("", {}), std::invalid_argument);
}

}  // namespace
}  // namespace parvelo::mail
