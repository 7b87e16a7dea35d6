// SPDX-License-Identifier: MIT
#include "base/calendar.h"

namespace parvelo {

// Breaks a time into calendar fields through the reentrant gmtime_r or localtime_r.
std::tm calendar_time(std::time_t t, bool utc) {
    std::tm parts{};
    utc ? gmtime_r(&t, &parts) : localtime_r(&t, &parts);
    return parts;
}

}  // namespace parvelo
