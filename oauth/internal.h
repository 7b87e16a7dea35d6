#pragma once
// Helpers shared by the sign-in sources; not part of the module's interface.
#include <string>
#include <vector>

#include "sign_in.h"

namespace oauth {

// The scopes as every request sends them: joined by single spaces.
std::string join_scopes(const std::vector<std::string>& scopes);

// The text on one line: control characters (the endpoint's descriptions span lines) become blanks.
std::string one_line(std::string text);

struct Redirect;
// The failure of a sign-in that the user refused in the browser, with the identity platform's
// error and description, on one line.
std::string refusal_message(const Redirect& redirect);

// POSTs a form to the token endpoint. Returns the answer's JSON object; throws on a connection
// failure, an error status (with the endpoint's error and error_description) or a body that is
// not a JSON object.
json post_token_form(const std::string& url, const Fields& fields);
// What post_token_form makes of the endpoint's answer: its status and its body.
json read_token_answer(long status, const std::string& body);

}  // namespace oauth
