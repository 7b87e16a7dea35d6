// SPDX-License-Identifier: MIT
#pragma once
#include <stdexcept>

namespace parvelo::oauth {

// Every failure of sign-in; what() is the text shown after "OAuth fehlgeschlagen: ".
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The token endpoint answered and said no (400 or 401: invalid_grant, interaction_required and
// the like): the grant sent is no good any more, and sending it again will not help.
class Refused : public Error {
  public:
    using Error::Error;
};

}  // namespace parvelo::oauth
