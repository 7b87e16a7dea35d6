// SPDX-License-Identifier: MIT
#include "drive_sim/encoding.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace parvelo::drive_sim {

namespace {

// Converts text between its plain form and the forms that URLs, form bodies, timestamps and HTML
// need. Bytes are handled one at a time, so UTF-8 text passes through the percent coders as
// separate escapes. Both percent decoders read their digits through hex_value, where -1 means "not
// a hex digit", but they differ on bad input: the strict one gives up with nullopt, the lenient
// one keeps the character as it stands. The form functions build on the lenient decoder and on
// encode_segment. Nothing here keeps state between calls.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The length is tested first, so callers may ask about a range that runs past the end and simply
// get false.
bool digits(std::string_view text, std::size_t pos, std::size_t count) {
    if (pos + count > text.size()) {
        return false;
    }
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (!is_digit(text[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Letters are compared by ASCII range rather than with isalnum, so neither the locale nor a
// negative char from a UTF-8 byte can change the answer.
bool is_unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Accepts just unreserved characters and complete %XX escapes, so a raw space, '+' or '/' is
// refused. An empty segment decodes to an empty string, which differs from nullopt.
std::optional<std::string> decode_strict_segment(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '%') {
            // Both digits must lie inside the segment: for "%4" i + 2 is 2, equal to the size, and
            // the segment is refused.
            if (i + 2 >= raw.size()) {
                return std::nullopt;
            }
            const int hi = hex_value(raw[i + 1]);
            const int lo = hex_value(raw[i + 2]);
            if (hi < 0 || lo < 0) {
                return std::nullopt;
            }
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (is_unreserved(c)) {
            out.push_back(c);
        } else {
            return std::nullopt;
        }
    }
    // Checked after decoding, because these arrive hidden in escapes: %2F would otherwise put a
    // separator inside one segment, and %00 would cut the name short in C interfaces. UTF-8
    // validity can also be judged just on the decoded bytes.
    if (out.find('/') != std::string::npos || out.find('\0') != std::string::npos ||
        !is_valid_utf8(out)) {
        return std::nullopt;
    }
    return out;
}

std::string encode_segment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        if (is_unreserved(c)) {
            out.push_back(c);
        } else {
            // Through unsigned char, as a negative char would give a negative index after the
            // shift. The byte 0xC3 becomes "%C3".
            const auto byte = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

// Never fails: a '%' without two hex digits behind it is copied literally, so "100%" stays "100%"
// and "%zz" stays "%zz".
std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plus_is_space && c == '+' ? ' ' : c);
    }
    return out;
}

// Keeps the order of the pairs and any duplicate names. "a=1&&b" gives ("a", "1") and ("b", ""):
// the empty piece is skipped, and a piece without '=' is a name with an empty value.
FormPairs parse_form(std::string_view body) {
    FormPairs pairs;
    std::size_t start = 0;
    // The bound includes size() itself, so an empty body or a trailing '&' makes one more round
    // with an empty piece. The last round sets start to size() + 1, which ends the loop.
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string_view::npos) {
            end = body.size();
        }
        const std::string_view pair = body.substr(start, end - start);
        if (!pair.empty()) {
            // Split at the first '=' and before decoding, so "a=b=c" has the value "b=c" and an
            // escaped %3D or %26 can't act as a separator.
            const std::size_t eq = pair.find('=');
            const std::string_view name = pair.substr(0, eq);
            const std::string_view value =
                eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
            pairs.emplace_back(percent_decode(name, true), percent_decode(value, true));
        }
        start = end + 1;
    }
    return pairs;
}

std::string encode_form(const FormPairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // An empty result means the first pair, since even a pair of two empty strings has already
        // written its '='.
        if (!out.empty()) {
            out.push_back('&');
        }
        // A space is written as %20, not '+', and a literal '+' as %2B; parse_form reads both back
        // unchanged.
        out += encode_segment(name);
        out.push_back('=');
        out += encode_segment(value);
    }
    return out;
}

// With duplicate names the first one wins. A name present without a value gives an empty string,
// an absent one nullopt.
std::optional<std::string> form_value(const FormPairs& pairs, std::string_view name) {
    for (const auto& [key, value] : pairs) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        unsigned int code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte sets the length and gives the top bits of the code point. 0xC0 and 0xC1
        // could only start overlong forms, and 0x80 to 0xBF are continuation bytes, so they fall
        // through to the refusal. E2 82 AC, for instance, starts with 2, then becomes 0x82 and
        // finally 0x20AC.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid, and the loop below must not read
        // past it.
        if (i + extra >= text.size()) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// Uses the URL alphabet with '-' and '_' and writes no '=' padding, so 16 bytes become 22
// characters.
std::string base64url(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    while (i + 2 < bytes.size()) {
        // Three bytes form a 24-bit number, read out as four groups of 6 bits. The unsigned casts
        // keep bytes from 0x80 up from spreading sign bits over their neighbours.
        const unsigned int v = (static_cast<unsigned char>(bytes[i]) << 16) |
                               (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                               static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
        i += 3;
    }
    const std::size_t rest = bytes.size() - i;
    // One byte left gives two characters, the missing bits being zero: "M" (0x4D) yields the
    // indices 19 and 16, so "TQ". Two bytes left give three characters.
    if (rest == 1) {
        const unsigned int v = static_cast<unsigned char>(bytes[i]) << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
    } else if (rest == 2) {
        const unsigned int v = (static_cast<unsigned char>(bytes[i]) << 16) |
                               (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
    }
    return out;
}

std::string random_token(std::size_t bytes) {
    return base64url(random_bytes(bytes));
}

double now_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

std::string iso8601(double seconds, bool millis) {
    using namespace std::chrono;
    // Rounded down rather than towards zero, so times before 1970 work too: -0.5 becomes second -1
    // with a fraction of .5, printed as 1969-12-31T23:59:59.500Z.
    const sys_seconds whole{std::chrono::seconds{static_cast<std::int64_t>(std::floor(seconds))}};
    const sys_days day = floor<days>(whole);
    const year_month_day date{day};
    const auto in_day = (whole - day).count();
    std::array<char, 40> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%04d-%02u-%02uT%02d:%02d:%02d",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(in_day / 3600),
                  static_cast<int>(in_day / 60 % 60), static_cast<int>(in_day % 60));
    std::string out = buffer.data();
    if (millis) {
        // Cut off, not rounded: 0.9996 prints as .999, where rounding would need a carry into the
        // seconds.
        const auto ms = static_cast<int>((seconds - std::floor(seconds)) * 1000.0);
        std::array<char, 8> frac{};
        std::snprintf(frac.data(), frac.size(), ".%03d", ms);
        out += frac.data();
    }
    return out + "Z";
}

// Gives seconds since the Unix epoch. A zone, 'Z' or an offset such as +02:00, is required, and
// nothing may follow it.
std::optional<double> parse_iso8601(std::string_view t) {
    // YYYY-MM-DDTHH:MM:SS
    if (!(t.size() >= 19 && digits(t, 0, 4) && t[4] == '-' && digits(t, 5, 2) && t[7] == '-' &&
          digits(t, 8, 2) && (t[10] == 'T' || t[10] == 't') && digits(t, 11, 2) && t[13] == ':' &&
          digits(t, 14, 2) && t[16] == ':' && digits(t, 17, 2))) {
        return std::nullopt;
    }
    const auto two = [&](std::size_t pos) { return (t[pos] - '0') * 10 + (t[pos + 1] - '0'); };
    const int month = two(5);
    const int day = two(8);
    const int hour = two(11);
    const int minute = two(14);
    const int second = two(17);
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    // A day past the month's end counts on into the next month (the 31st of April is the 1st
    // of May), and a leap second into the next minute.
    using namespace std::chrono;
    const year_month_day date =
        year{two(0) * 100 + two(2)} / static_cast<unsigned>(month) / static_cast<unsigned>(day);
    double seconds = static_cast<double>((sys_days{date}.time_since_epoch() + hours{hour} +
                                          minutes{minute} + std::chrono::seconds{second})
                                             .count());
    std::size_t pos = 19;
    if (pos < t.size() && t[pos] == '.') {
        // At least one digit must follow the point. For ".25" the loop adds 2 * 0.1 and then 5 *
        // 0.01.
        const std::size_t begin = ++pos;
        double scale = 0.1;
        while (pos < t.size() && is_digit(t[pos])) {
            seconds += (t[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == begin) {
            return std::nullopt;
        }
    }
    if (pos < t.size() && (t[pos] == 'Z' || t[pos] == 'z') && pos + 1 == t.size()) {
        return seconds;
    }
    if (pos < t.size() && (t[pos] == '+' || t[pos] == '-') && t.size() == pos + 6 &&
        digits(t, pos + 1, 2) && t[pos + 3] == ':' && digits(t, pos + 4, 2)) {
        // The offset says how far local time is ahead of UTC, so it is taken away: 12:00:00+02:00
        // is 10:00:00Z.
        const double offset = two(pos + 1) * 3600.0 + two(pos + 4) * 60.0;
        return t[pos] == '+' ? seconds - offset : seconds + offset;
    }
    return std::nullopt;
}

// Works in one pass, so the '&' of an entity just written isn't escaped again. Both quote
// characters are covered, which lets the result stand in quoted attributes as well as in text.
std::string html_escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

}  // namespace parvelo::drive_sim
