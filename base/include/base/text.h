// SPDX-License-Identifier: MIT
#pragma once
// Text from outside (a service's error message, a file's name) on its way into one line of the
// activity log.
#include <string>

namespace parvelo {

// The text with every control character (line breaks, tabs) as a blank.
std::string one_line(std::string text);

}  // namespace parvelo
