// SPDX-License-Identifier: MIT
#pragma once
// The text of a failure that the system reported, for a log line or a dialog.
#include <string>
#include <system_error>

namespace parvelo {

// The error's text in UTF-8, in the user's language where the system has one. On Windows an
// error of the system category (what std::filesystem reports there) is formatted wide and
// converted: std::error_code::message() gives it in the ANSI code page there. Every other error
// gives message() as it is. One implementation per platform (system_text_posix.cpp,
// system_text_win.cpp).
std::string system_text(const std::error_code& ec);

}  // namespace parvelo
