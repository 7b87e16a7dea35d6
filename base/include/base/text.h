// SPDX-License-Identifier: MIT
#pragma once
// Text from outside (a service's error message, a file's name) on its way into one line of the
// activity log.
#include <exception>
#include <string>
#include <string_view>

namespace parvelo {

// The text with every control character (line breaks, tabs) as a blank.
std::string one_line(std::string text);
// The exception's message as one line, without the blanks its line breaks leave at the end
// (libvips's messages end in one); "unbekannter Fehler" when nothing is left.
std::string one_line(const std::exception& e);

// Equal but for the case of the ASCII letters, as host names and URL schemes compare.
bool same_ascii_text(std::string_view a, std::string_view b);

}  // namespace parvelo
