// SPDX-License-Identifier: MIT
#include "base/calendar.h"

namespace parvelo {

// Breaks a time into calendar fields; these Windows calls take the result first.
std::tm calendar_time(std::time_t t, bool utc) {
    std::tm parts{};
    utc ? gmtime_s(&parts, &t) : localtime_s(&parts, &t);
    return parts;
}

}  // namespace parvelo
