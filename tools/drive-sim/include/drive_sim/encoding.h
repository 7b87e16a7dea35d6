// SPDX-License-Identifier: MIT
// Small text helpers of the simulator: percent-encoding, Base64url, SHA-256,
// random tokens, UTF-8 checks, form bodies and ISO 8601 times.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parvelo::drive_sim {

// RFC 3986 unreserved characters: letters, digits, "-", ".", "_", "~".
bool is_unreserved(char c);

// Decodes one segment of a drive path as it arrived on the wire. Only unreserved
// characters and "%XX" escapes are allowed; the decoded bytes must be valid
// UTF-8 and contain neither "/" nor NUL. Anything else yields none.
std::optional<std::string> decode_strict_segment(std::string_view raw);

// Percent-encodes every byte that is not unreserved (the drive path form).
std::string encode_segment(std::string_view text);

// Lenient decoding of "%XX" escapes (and "+" as space when asked); a broken
// escape stays as it is.
std::string percent_decode(std::string_view text, bool plus_is_space);

// application/x-www-form-urlencoded, in the order of the pairs.
using FormPairs = std::vector<std::pair<std::string, std::string>>;
FormPairs parse_form(std::string_view body);
std::string encode_form(const FormPairs& pairs);
// The first value of a name, or none.
std::optional<std::string> form_value(const FormPairs& pairs, std::string_view name);

bool is_valid_utf8(std::string_view text);

std::string base64url(std::string_view bytes);
std::string sha256(std::string_view bytes);
// Cryptographically random bytes, raw and as Base64url text.
std::string random_bytes(std::size_t count);
std::string random_token(std::size_t bytes);

// Seconds since the Unix epoch, with fraction.
double now_seconds();
// "2024-03-05T09:04:07Z" (with ".123" when the time has a fraction and `millis`).
std::string iso8601(double seconds, bool millis = false);
// Accepts "YYYY-MM-DDTHH:MM:SS", an optional fraction, and "Z" or "+HH:MM"/"-HH:MM";
// yields the moment in seconds since the epoch.
std::optional<double> parse_iso8601(std::string_view text);
inline bool is_iso8601(std::string_view text) {
    return parse_iso8601(text).has_value();
}

std::string html_escape(std::string_view text);

}  // namespace parvelo::drive_sim
