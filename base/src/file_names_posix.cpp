// SPDX-License-Identifier: MIT
#include "base/file_names.h"

namespace parvelo {

std::filesystem::path::string_type name_key(const std::filesystem::path& name) {
    return name.native();
}

}  // namespace parvelo
