// SPDX-License-Identifier: MIT
#include "workflows/time_text.h"

#include <ctime>
#include <iomanip>
#include <sstream>

#include "base/calendar.h"

namespace parvelo {

// Formats a time point as UTC or local time using a put_time pattern; flooring first drops
// fractions of a second towards the past, even before 1970.
std::string time_text(std::chrono::system_clock::time_point t, const char* format, bool utc) {
    const std::time_t tt =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    const std::tm parts = calendar_time(tt, utc);
    std::ostringstream out;
    out << std::put_time(&parts, format);
    return out.str();
}

}  // namespace parvelo
