// SPDX-License-Identifier: MIT
#pragma once
// What both listener targets expect of a redirect: the state it must carry, the value that
// counts when a name comes more than once, and what the handler makes of it.
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "oauth/listener.h"
#include "oauth/sign_in.h"

namespace parvelo::fuzz {

// The state that the seeds carry, in the form random_b64url(32) gives.
inline constexpr const char* STATE = "c3RhdGUtb2YtdGhlLWZ1enotc2lnbi1pbi0wMTIzNDU";

// The first non-empty value of `name`; an empty value counts as absent.
inline std::optional<std::string> first_value(const parvelo::oauth::Fields& fields,
                                              const std::string& name) {
    for (const auto& [key, value] : fields) {
        if (key == name && !value.empty()) {
            return value;
        }
    }
    return std::nullopt;
}

// What the handler must have taken from a redirect that carries this sign-in's state, and the
// page it must show for it; the failure of a refused sign-in stays one line.
inline void check_redirect(const parvelo::oauth::Redirect& redirect,
                           const parvelo::oauth::Fields& fields, const std::string& page,
                           const std::string& where) {
    check(redirect.code == first_value(fields, "code"), "the code is not the first one", where);
    check(redirect.error == first_value(fields, "error"), "the error is not the first one", where);
    check(redirect.error_description == first_value(fields, "error_description").value_or(""),
          "the error description is not the first one", where);
    const bool refused = redirect.error && !redirect.code;
    check(page == (refused ? parvelo::oauth::REFUSED_PAGE : parvelo::oauth::SUCCESS_PAGE),
          "the page shown", where);
    if (refused) {
        const std::string message = parvelo::oauth::refusal_message(redirect);
        check(starts_with(message, "Anmeldung im Browser abgelehnt ("), "refusal message", message);
        check(is_one_line(message), "refusal message spans lines", message);
    }
}

}  // namespace parvelo::fuzz
