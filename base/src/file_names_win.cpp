// SPDX-License-Identifier: MIT
#include "base/file_names.h"

#include <algorithm>
#include <cwctype>

namespace parvelo {

// Gives names that differ only in case the same key, lowering each wide character on its own by
// the current C locale.
std::filesystem::path::string_type name_key(const std::filesystem::path& name) {
    std::filesystem::path::string_type key = name.native();
    std::transform(key.begin(), key.end(), key.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return key;
}

}  // namespace parvelo
