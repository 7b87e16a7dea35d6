#pragma once
// Helpers shared by the sign-in sources; not part of the module's interface.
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
nlohmann::json post_token_form(const std::string& url, const Fields& fields);

}  // namespace parvelo::oauth
