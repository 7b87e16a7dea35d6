#pragma once
// The protected token store: one record, readable only by the current user.
#include <memory>
#include <optional>
#include <string>

namespace oauth {

class TokenStore {
public:
    virtual ~TokenStore() = default;
    virtual std::optional<std::string> load() = 0;  // none when no record is stored
    virtual void save(const std::string& record) = 0;
    virtual std::string name() const = 0;  // for error messages
};

// The platform's store: the Secret Service on Linux, DPAPI on Windows.
std::unique_ptr<TokenStore> make_protected_token_store();

}  // namespace oauth
