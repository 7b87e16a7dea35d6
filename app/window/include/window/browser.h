// SPDX-License-Identifier: MIT
#pragma once
// The web browser itself, for an address that the shell's default action
// (mail::UrlOpener::open_default) could not open. One implementation per platform
// (browser_posix.cpp: sensible-browser; browser_win.cpp: Qt's desktop services, on macOS too).
#include <string>

namespace parvelo {

void open_in_web_browser(const std::string& url);

}  // namespace parvelo
