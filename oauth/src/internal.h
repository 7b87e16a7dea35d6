// SPDX-License-Identifier: MIT
#pragma once
// Helpers shared by the sign-in sources; not part of the module's interface.
#include <functional>
#include <string>
#include <vector>

#include "base/text.h"
#include "oauth/sign_in.h"

namespace parvelo::oauth {

// The scopes as every request sends them: joined by single spaces.
std::string join_scopes(const std::vector<std::string>& scopes);

// POSTs a form to the token endpoint. Returns the answer's JSON object; throws Error on a
// connection failure, an error status (with the endpoint's error and error_description) or a
// body that is not a JSON object.
// `tick`, when given, is called while the request is under way (see http::Session::set_tick).
nlohmann::json post_token_form(const std::string& url, const Fields& fields,
                               const std::function<void()>& tick = {});

}  // namespace parvelo::oauth
