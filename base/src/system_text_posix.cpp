// SPDX-License-Identifier: MIT
#include "base/system_text.h"

namespace parvelo {

std::string system_text(const std::error_code& ec) {
    return ec.message();
}

}  // namespace parvelo
