#pragma once
// What both listener targets expect of a redirect: the state it must carry and the value that
// counts when a name comes more than once.
#include <optional>
#include <string>

#include "sign_in.h"

namespace parvelo::fuzz {

// The state that the seeds carry, in the form random_b64url(32) gives.
inline constexpr const char* STATE = "c3RhdGUtb2YtdGhlLWZ1enotc2lnbi1pbi0wMTIzNDU";

// The first non-empty value of `name`; an empty value counts as absent.
inline std::optional<std::string> first_value(const oauth::Fields& fields,
                                              const std::string& name) {
    for (const auto& [key, value] : fields) {
        if (key == name && !value.empty()) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace parvelo::fuzz
