// SPDX-License-Identifier: MIT
#pragma once
// What every fuzz target shares: a broken invariant ends the run as a finding, with a line that
// says which one.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace parvelo::fuzz {

[[noreturn]] inline void fail(std::string_view what, std::string_view detail = {}) {
    std::fprintf(stderr, "invariant broken: %.*s%s%.*s\n", static_cast<int>(what.size()),
                 what.data(), detail.empty() ? "" : ": ", static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

inline void check(bool ok, std::string_view what, std::string_view detail = {}) {
    if (!ok) {
        fail(what, detail);
    }
}

// A message that goes into the activity log must stay one line there.
inline bool is_one_line(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20) {
            return false;
        }
    }
    return true;
}

inline bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

inline std::string text_of(const unsigned char* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// An HTTP answer as the answer targets read their inputs: "400\n{...}" is the status and the
// body; an input without a status line of at most three digits is a body that came with 200.
inline std::pair<long, std::string> split_answer(const std::string& input) {
    const auto newline = input.find('\n');
    const std::string first = input.substr(0, newline);
    if (newline == std::string::npos || first.empty() || first.size() > 3 ||
        first.find_first_not_of("0123456789") != std::string::npos) {
        return {200, input};
    }
    return {std::stol(first), input.substr(newline + 1)};
}

}  // namespace parvelo::fuzz
