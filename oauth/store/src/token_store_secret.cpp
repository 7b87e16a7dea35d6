// SPDX-License-Identifier: MIT
// The protected token store on Linux and other Unix systems: one item in the Secret Service
// (GNOME Keyring, KWallet), in the user's default collection.
#include <libsecret/secret.h>

#include <memory>

#include "oauth/token_store.h"

namespace parvelo::oauth {
namespace {

// Keeps each record as a libsecret password looked up by its slot string. Both factory functions
// end in the same kind of store object, which holds just that string, so load and save each make
// their own blocking call to the service. A failed call ends in fail, which turns libsecret's
// GError into an Error headed by the store's name.
constexpr const char* DEFAULT_SLOT = "token_cache";
constexpr const char* STORE_NAME = "Secret Service (Schlüsselbund)";

const SecretSchema* schema() {
    static const SecretSchema s = [] {
        SecretSchema made{};
        // The service matches items by this name as well as by the slot, so changing either leaves
        // saved records unfound.
        made.name = "org.parvelo.TokenCache";
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0] = {"slot", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return &s;
}

struct ErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
struct PasswordDeleter {
    void operator()(gchar* p) const { secret_password_free(p); }  // wipes before freeing
};

// Takes ownership of raw and frees it once the message is built. It may be null, and the part in
// brackets is then left out.
[[noreturn]] void fail(const char* what, GError* raw) {
    const std::unique_ptr<GError, ErrorDeleter> error(raw);
    throw Error(std::string(STORE_NAME) + ": " + what +
                (error && error->message ? std::string(" (") + error->message + ")" : ""));
}

class SecretServiceStore final : public TokenStore {
  public:
    explicit SecretServiceStore(std::string slot) : slot_(std::move(slot)) {}

    std::optional<std::string> load() override {
        GError* error = nullptr;
        // The null pointer ends the variadic list of attribute names and values.
        const std::unique_ptr<gchar, PasswordDeleter> secret(secret_password_lookup_sync(
            schema(), nullptr, &error, "slot", slot_.c_str(), static_cast<char*>(nullptr)));
        // Checked before the null test below: a null secret without an error means that no item
        // exists, with one that the lookup failed.
        if (error) {
            fail("Token kann nicht gelesen werden, Dienst nicht erreichbar", error);
        }
        if (!secret) {
            return std::nullopt;
        }
        return std::string(secret.get());
    }

    void save(const std::string& record) override {
        GError* error = nullptr;
        // Storing under the same slot replaces the earlier item, which keeps it to one record.
        const gboolean stored = secret_password_store_sync(
            schema(), SECRET_COLLECTION_DEFAULT, "Parvelo: Anmeldung (Token)", record.c_str(),
            nullptr, &error, "slot", slot_.c_str(), static_cast<char*>(nullptr));
        if (error || !stored) {
            fail("Token kann nicht gespeichert werden, Dienst nicht erreichbar", error);
        }
    }

    std::string name() const override { return STORE_NAME; }

  private:
    const std::string slot_;
};

}  // namespace

std::unique_ptr<TokenStore> make_protected_token_store() {
    return make_protected_token_store(DEFAULT_SLOT);
}

std::unique_ptr<TokenStore> make_protected_token_store(const std::string& slot) {
    return std::make_unique<SecretServiceStore>(slot);
}

}  // namespace parvelo::oauth
