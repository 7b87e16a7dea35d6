// SPDX-License-Identifier: MIT
// The Secret Service store, for real: scripts/with-keyring provides a throw-away keyring.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <functional>
#include <random>

#include "oauth/token_store.h"

namespace {

// The store's own schema, looked up independently of the store's code.
const SecretSchema* schema() {
    // Built once on first use and kept for the whole run, so the returned pointer stays valid.
    static const SecretSchema s = [] {
        // Zeroing the struct also ends the attribute list, which libsecret reads up to the first
        // entry without a name.
        SecretSchema made{};
        made.name = "org.parvelo.TokenCache";
        made.attributes[0] = {"slot", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return &s;
}

std::optional<std::string> lookup(const std::string& slot) {
    // The name and value pairs are variadic and end at the null pointer. No error is requested, so
    // a failed lookup looks the same as a missing item.
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, nullptr, "slot", slot.c_str(),
                                                static_cast<char*>(nullptr));
    if (!secret) {
        return std::nullopt;
    }
    // Copied first, because secret_password_free() releases the memory that libsecret allocated.
    std::string text(secret);
    secret_password_free(secret);
    return text;
}

TEST(SecretServiceStore, SavesAndLoadsOneRecordPerSlot) {
    // A random slot keeps items left by an aborted run from being found here.
    const std::string slot = "test-" + std::to_string(std::random_device{}());
    const auto store = parvelo::oauth::make_protected_token_store(slot);
    try {
        // The first load doubles as a probe: a new slot must be empty, and an unreachable service
        // skips the test instead of failing it.
        ASSERT_EQ(store->load(), std::nullopt);
    } catch (const parvelo::oauth::Error& e) {
        GTEST_SKIP() << "no Secret Service reachable (run under scripts/with-keyring): "
                     << e.what();
    }
    const std::string first = R"({"access_token":"a\u00fc","expires_at":1.5})";
    const std::string second = "{\"access_token\":\"b \xC3\xBC\"}";
    store->save(first);
    EXPECT_EQ(store->load(), first);
    store->save(second);
    EXPECT_EQ(store->load(), second);
    EXPECT_EQ(lookup(slot), second);  // an item of the schema, with the slot as its attribute
    // A new store object for the same slot finds the record, so it does not live in the first
    // object; a different slot must not see it.
    EXPECT_EQ(parvelo::oauth::make_protected_token_store(slot)->load(), second);
    EXPECT_NE(parvelo::oauth::make_protected_token_store(slot + "-other")->load(), second);
    EXPECT_NE(store->name().find("Secret Service"), std::string::npos);

    // Removes the item behind the store's back. This cleans up, and the load below shows that the
    // store asks the service again each time.
    secret_password_clear_sync(schema(), nullptr, nullptr, "slot", slot.c_str(),
                               static_cast<char*>(nullptr));
    EXPECT_EQ(store->load(), std::nullopt);
}

// Run by its own CTest entry with the session bus pointed at nothing.
TEST(SecretServiceUnreachable, LoadAndSaveNameTheStore) {
    // Created outside the try block: making the store must succeed without a service, and only
    // load and save may fail.
    const auto store = parvelo::oauth::make_protected_token_store("test-unreachable");
    for (const auto& step : {std::function<void()>([&] { store->load(); }),
                             std::function<void()>([&] { store->save("{}"); })}) {
        try {
            step();
            ADD_FAILURE() << "no error";
        } catch (const parvelo::oauth::Error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Secret Service (Schlüsselbund): ", 0), 0u)
                << e.what();
        }
    }
}

}  // namespace
