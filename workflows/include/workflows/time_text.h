// SPDX-License-Identifier: MIT
#pragma once
#include <chrono>
#include <string>

namespace parvelo {

// A moment as text by a strftime format, in local time or in UTC, to the second.
std::string time_text(std::chrono::system_clock::time_point t, const char* format, bool utc);

}  // namespace parvelo
