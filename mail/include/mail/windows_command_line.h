// SPDX-License-Identifier: MIT
#pragma once
// The command line for CreateProcessW, quoted so that the MSVC runtime and CommandLineToArgvW
// give every argument back whole. Platform-neutral so that the quoting is tested everywhere.
#include <string>
#include <vector>

namespace parvelo::mail {

// One argument by the MSVC rules: backslashes run before a quote and at the end are doubled,
// quotes are escaped, and the argument is quoted when it holds white space, a quote or is empty.
std::string quote_windows_argument(const std::string& arg);

// The program name first (parsed without escapes, so it is only put in quotes; a quote in it is
// rejected) and then every argument. UTF-8 in, UTF-8 out.
std::string windows_command_line(const std::string& program, const std::vector<std::string>& args);

}  // namespace parvelo::mail
