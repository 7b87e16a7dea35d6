// SPDX-License-Identifier: MIT
// The token endpoint's answer to the code exchange or a refresh: the status on the first line,
// the body after it. Error statuses fail with the endpoint's own words on one line; any other
// answer must be a JSON object, which is then stamped, saved and loaded again.
#include <cstdint>
#include <string>

#include "token_checks.h"

using json = nlohmann::json;

using namespace parvelo::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [status, body] = split_answer(text_of(data, size));
    const bool error_status = status >= 400 && status <= 599;
    const json parsed = json::parse(body, nullptr, false);

    json answer;
    try {
        answer = parvelo::oauth::read_token_answer(status, body);
    } catch (const parvelo::oauth::Error& e) {
        const std::string message = e.what();
        check(is_one_line(message), "message spans lines", message);
        const std::string detail = " (Token-Endpunkt, HTTP " + std::to_string(status);
        if (error_status) {
            check(starts_with(message, "Der Anmeldedienst ") &&
                      message.find(detail) != std::string::npos,
                  "error status without its number", message);
            if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_string() &&
                is_one_line(parsed["error"].get<std::string>())) {
                check(message.find(parsed["error"].get<std::string>()) != std::string::npos,
                      "the endpoint's error code is missing", message);
            }
        } else {
            check(!parsed.is_object(), "a JSON object was refused", message);
            check(message ==
                      "Antwort des Anmeldedienstes nicht lesbar" + detail + ", kein JSON-Objekt)",
                  "unexpected message for a body that is no object", message);
        }
        return 0;
    }
    check(!error_status, "an error status was accepted");
    check(answer == parsed, "the answer is not the body's object");

    check_stamp_and_save(answer);
    return 0;
}
