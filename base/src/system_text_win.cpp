// SPDX-License-Identifier: MIT
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "base/system_text.h"

#include "base/win_text.h"

namespace parvelo {

// Prefers the text of win::system_text for codes of the system category; other categories, and an
// empty text, fall back to the code's own message.
std::string system_text(const std::error_code& ec) {
    if (ec.category() == std::system_category()) {
        std::string text = win::system_text(static_cast<DWORD>(ec.value()));
        if (!text.empty()) {
            return text;
        }
    }
    return ec.message();
}

}  // namespace parvelo
