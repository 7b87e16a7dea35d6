// SPDX-License-Identifier: MIT
#pragma once
#include <stdexcept>

namespace parvelo::oauth {

// Every failure of sign-in; what() is the text shown after "OAuth fehlgeschlagen: ".
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace parvelo::oauth
