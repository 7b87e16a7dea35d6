// SPDX-License-Identifier: MIT
// The cached token record as the protected store hands it back: loading, the validity test with
// its minute of margin, and the stamping and saving that a refresh does with it.
#include <cstdint>
#include <string>

#include "token_checks.h"

using json = nlohmann::json;

using namespace parvelo::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemoryStore store;
    store.record = text_of(data, size);
    const parvelo::oauth::SignIn sign_in = sign_in_with(store);

    std::optional<json> record;
    try {
        record = parvelo::oauth::load_token(sign_in);
    } catch (const parvelo::oauth::Error& e) {
        // The parser's own text would quote the record, tokens and all.
        const std::string message = e.what();
        check(message == "Speicher: gespeicherter Token ist kein gültiges JSON." ||
                  message == "Speicher: gespeicherter Token ist kein JSON-Objekt.",
              "unexpected message for a broken record", message);
        return 0;
    }
    check(record && record->is_object(), "a loaded record is not an object");

    const auto expires_at = record->find("expires_at");
    try {
        const bool valid = parvelo::oauth::token_valid(record, NOW);
        if (expires_at == record->end() || record->empty()) {
            check(!valid, "a record without expires_at counts as valid");
        } else {
            const double at = expires_at->get<double>();
            check(valid == (NOW < at - 60.0), "validity does not follow expires_at");
            if (std::isfinite(at) && std::fabs(at) < 1e15) {
                check(!parvelo::oauth::token_valid(record, at - 60.0),
                      "valid at expires_at minus 60");
            }
        }
    } catch (const parvelo::oauth::Error& e) {
        check(expires_at != record->end() && !expires_at->is_number(),
              "validity test refused a numeric expires_at", e.what());
    }

    check_stamp_and_save(*record);
    return 0;
}
