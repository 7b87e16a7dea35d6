// SPDX-License-Identifier: MIT
// The mail URLs built from a link or a subject: only characters that a mailto: URL may carry
// unescaped, and decoded as a mail program decodes them, the text comes back whole.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "mail/mail.h"

using namespace parvelo::fuzz;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;  // lower case is valid in URLs, but the encoder writes upper case only
}

bool unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// One header value of the URL: unreserved characters and %XX escapes only.
std::string decode_value(const std::string& url, const std::string& raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%') {
            check(i + 2 < raw.size(), "escape cut short", url);
            const int high = hex_digit(raw[i + 1]);
            const int low = hex_digit(raw[i + 2]);
            check(high >= 0 && low >= 0, "escape without two upper-case hex digits", url);
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            check(unreserved(raw[i]), "character left unescaped in a header value", url);
            out += raw[i];
        }
    }
    return out;
}

// The header fields of a "mailto:?name=value&…" URL without a recipient.
Fields fields_of(const std::string& url) {
    check(starts_with(url, "mailto:?"), "not a mailto: URL without a recipient", url);
    Fields fields;
    std::size_t pos = 8;
    while (pos <= url.size()) {
        const auto end = std::min(url.find('&', pos), url.size());
        const std::string field = url.substr(pos, end - pos);
        const auto eq = field.find('=');
        check(eq != std::string::npos, "header field without a value", url);
        fields.emplace_back(decode_value(url, field.substr(0, eq)),
                            decode_value(url, field.substr(eq + 1)));
        pos = end + 1;
    }
    return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = text_of(data, size);

    const std::string link_url = parvelo::mail::link_mail_url(text);
    check(fields_of(link_url) == Fields{{"subject", "Freigabe"}, {"body", text}},
          "the link does not come back from its mail URL", link_url);

    const std::string subject_url = parvelo::mail::subject_mail_url(text);
    check(fields_of(subject_url) == Fields{{"subject", text}, {"body", ""}},
          "the subject does not come back from its mail URL", subject_url);
    return 0;
}
