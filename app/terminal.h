// SPDX-License-Identifier: MIT
#pragma once
// The command line's answers (--help, --version, a wrong option) on the terminal the program was
// started from: terminal_posix.cpp, terminal_win.cpp.
#include <QString>
#include <cstdio>

namespace parvelo {

// Writes text to `to` (stdout or stderr). On Windows the program is a GUI program without a
// console of its own, so it writes to the console of the program that started it, if any.
void print(std::FILE* to, const QString& text);

// Whether this start can show a window: always on Windows; elsewhere where a display is named
// (a terminal without one would end the program at its first window).
bool may_show_windows();

}  // namespace parvelo
