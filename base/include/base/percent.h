// SPDX-License-Identifier: MIT
#pragma once
// Percent-encoding (RFC 3986) of text on its way into a URL or a form body. Every byte of the
// UTF-8 text that is not an unreserved character (A-Z a-z 0-9 - . _ ~) becomes "%" and two
// upper-case hexadecimal digits; the styles differ only in what else they keep.
#include <string>
#include <string_view>

namespace parvelo {

enum class Percent {
    component,  // one piece of a URL: an item id, a header value of a mailto: URL (RFC 6068)
    path,       // a drive path: each segment encoded, the "/" separators kept
    form,       // application/x-www-form-urlencoded: a space becomes "+"
};

std::string percent_encode(std::string_view text, Percent style);
// The text with every "%" and two hexadecimal digits turned back into its byte; a "%" that no
// two such digits follow stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace parvelo
