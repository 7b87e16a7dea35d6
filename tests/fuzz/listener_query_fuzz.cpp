// SPDX-License-Identifier: MIT
// The query of the sign-in redirect: form encoding round trips, and the listener's handler takes
// a redirect exactly when it carries this sign-in's state, with the first non-empty code.
// The input is a list of names and values (libFuzzer's FuzzedDataProvider strings: each ends at
// a backslash that is not doubled).
#include <fuzzer/FuzzedDataProvider.h>
#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "oauth/listener.h"
#include "oauth/sign_in.h"
#include "redirect_checks.h"

using namespace parvelo::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Any text at all decodes without harm.
    (void)parvelo::oauth::form_decode(text_of(data, size));

    FuzzedDataProvider provider(data, size);
    parvelo::oauth::Fields fields;
    while (provider.remaining_bytes() > 0) {
        std::string name = provider.ConsumeRandomLengthString();
        fields.emplace_back(std::move(name), provider.ConsumeRandomLengthString());
    }
    const std::string query = parvelo::oauth::form_encode(fields);
    check(query.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                  "0123456789-._~%+=&") == std::string::npos,
          "encoded form holds a character that needs escaping", query);
    check(parvelo::oauth::form_decode(query) == fields, "form does not decode to its fields",
          query);

    parvelo::oauth::Handler handler(STATE);
    httplib::Request request;
    request.method = "GET";
    request.target = "/callback?" + query;
    httplib::Response response;
    handler.do_GET(request, response);
    const auto redirect = handler.wait(std::chrono::milliseconds(0), {});

    const bool ours = first_value(fields, "state") == std::string(STATE);
    check(redirect.has_value() == ours, "the wait ends exactly for this sign-in's state", query);
    check(response.status == (ours ? 200 : 400), "status of the listener's page", query);
    if (ours) {
        check_redirect(*redirect, fields, response.body, query);
    }
    return 0;
}
