// SPDX-License-Identifier: MIT
#include "mail/windows_command_line.h"

#include <stdexcept>

namespace parvelo::mail {

// Builds one command line that the usual Windows argument parsing splits back into the same
// arguments. Backslashes are counted until the next character shows whether they precede a quote,
// because only there do they escape.
std::string quote_windows_argument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        return arg;
    }
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Doubled for themselves plus one for the quote: a\"b becomes "a\\\"b".
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // The closing quote follows, so trailing backslashes double too.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string windows_command_line(const std::string& program, const std::vector<std::string>& args) {
    // The program name gets plain quotes without escaping, so it cannot contain one.
    if (program.empty() || program.find('"') != std::string::npos) {
        throw std::invalid_argument("ungültiger Programmname: " + program);
    }
    std::string line =
        program.find_first_of(" \t") == std::string::npos ? program : "\"" + program + "\"";
    for (const auto& arg : args) {
        line += ' ';
        line += quote_windows_argument(arg);
    }
    return line;
}

}  // namespace parvelo::mail
