// SPDX-License-Identifier: MIT
// The customer text as typed, made into a share folder's name: always one path component that
// every platform accepts, never empty, trimmed, and what the rule gives is what it keeps.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "workflows/share_folder.h"

using namespace parvelo::fuzz;

namespace {

const std::string& stamp() {
    static const std::string text = parvelo::folder_timestamp(std::chrono::system_clock::now());
    return text;
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t len = b < 0x80         ? 1
                                : (b >> 5) == 6  ? 2
                                : (b >> 4) == 14 ? 3
                                : (b >> 3) == 30 ? 4
                                                 : 0;
        if (len == 0 || i + len > s.size()) {
            return false;
        }
        for (std::size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += len;
    }
    return true;
}

bool ascii_space(char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string customer = text_of(data, size);
    const std::string name = parvelo::share_folder_name(customer, stamp());
    const std::string suffix = "_" + stamp();

    check(name.size() > suffix.size() &&
              name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0,
          "name does not end in the stamp", name);
    const std::string part = name.substr(0, name.size() - suffix.size());
    for (const char c : part) {
        check(static_cast<unsigned char>(c) >= 0x20 &&
                  std::string_view("\\/:*?\"<>|#%").find(c) == std::string_view::npos,
              "a character that Windows or a work drive refuses in a name", name);
    }
    check(part.back() != '.' && part.back() != ' ', "customer part ends in a dot or a blank", name);
    const std::filesystem::path path(name);
    check(path.filename() == path && std::distance(path.begin(), path.end()) == 1,
          "name is not one path component", name);
    check(!valid_utf8(customer) || valid_utf8(name), "valid UTF-8 made invalid", name);

    // Plain ASCII text that needs no mending passes unchanged, trimmed of its blanks.
    std::string_view trimmed = customer;
    while (!trimmed.empty() && ascii_space(trimmed.front())) {
        trimmed.remove_prefix(1);
    }
    while (!trimmed.empty() && ascii_space(trimmed.back())) {
        trimmed.remove_suffix(1);
    }
    const bool plain = !trimmed.empty() && trimmed.back() != '.' &&
                       std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
                           return c >= 0x20 && c < 0x7F &&
                                  std::string_view("\\/:*?\"<>|#%").find(c) == std::string_view::npos;
                       });
    if (plain) {
        check(part == trimmed, "text that needs no mending was changed", name);
    }
    if (trimmed.empty()) {
        check(part == "Freigabe", "blank text does not give the default name", name);
    }

    // The rule applied to its own result changes nothing: no white space is left at either end,
    // and nothing is left to mend.
    check(parvelo::share_folder_name(part, stamp()) == name,
          "the name is not stable under its rule", name);
    return 0;
}
