// SPDX-License-Identifier: MIT
#pragma once
// The protected token store: one record, readable only by the current user.
#include <memory>
#include <optional>
#include <string>

#include "oauth/error.h"

namespace parvelo::oauth {

class TokenStore {
  public:
    virtual ~TokenStore() = default;
    virtual std::optional<std::string> load() = 0;  // none when no record is stored
    virtual void save(const std::string& record) = 0;
    virtual std::string name() const = 0;  // for error messages
};

// The platform's store: the Secret Service on Linux and other Unix systems, DPAPI on Windows.
// Creating it contacts nothing; load and save throw oauth::Error naming the store when it
// cannot be reached.
std::unique_ptr<TokenStore> make_protected_token_store();
// The same store holding a separate record named `slot` (tests use their own slot so that they
// never touch the real record).
std::unique_ptr<TokenStore> make_protected_token_store(const std::string& slot);

}  // namespace parvelo::oauth
