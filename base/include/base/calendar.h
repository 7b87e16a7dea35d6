// SPDX-License-Identifier: MIT
#pragma once
// A moment's calendar fields, from the system's thread-safe conversion.
#include <ctime>

namespace parvelo {

// The date and time of `t` in local time, or in UTC when `utc`. One implementation per platform
// (calendar_posix.cpp: localtime_r and gmtime_r; calendar_win.cpp: localtime_s and gmtime_s).
std::tm calendar_time(std::time_t t, bool utc);

}  // namespace parvelo
