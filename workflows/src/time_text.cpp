// SPDX-License-Identifier: MIT
#include "workflows/time_text.h"

#include <ctime>
#include <iomanip>
#include <sstream>

namespace parvelo {

std::string time_text(std::chrono::system_clock::time_point t, const char* format, bool utc) {
    const std::time_t tt =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm parts{};
#ifdef _WIN32
    utc ? gmtime_s(&parts, &tt) : localtime_s(&parts, &tt);
#else
    utc ? gmtime_r(&tt, &parts) : localtime_r(&tt, &parts);
#endif
    std::ostringstream out;
    out << std::put_time(&parts, format);
    return out.str();
}

}  // namespace parvelo
