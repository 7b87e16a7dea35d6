// SPDX-License-Identifier: MIT
// Source selection, the size rule and small helpers of both exports.
#include <glib.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "base/file_names.h"
#include "base/files.h"
#include "base/heap.h"
#include "base/system_text.h"
#include "base/utf8.h"
#include "exporting/detail.h"
#include "exporting/export.h"

namespace fs = std::filesystem;

namespace parvelo::exporting {

namespace detail {

std::u32string sort_key(const std::string& name) {
    // Each code point goes through GLib's simple lowercase mapping, which is the same in every
    // locale and maps Ä to ä. Bytes that are not valid UTF-8 become U+DC80..U+DCFF, the way
    // Python's surrogateescape keeps them, so such names still sort and never throw.
    std::u32string key;
    key.reserve(name.size());
    for (std::size_t pos = 0; pos < name.size();) {
        const CodePoint c = code_point_at(name, pos);
        key.push_back(c.valid ? static_cast<char32_t>(g_unichar_tolower(c.value))
                              : 0xDC00 + static_cast<unsigned char>(name[pos]));
        pos += c.length;
    }
    return key;
}

bool name_less(const std::string& a, const std::string& b) {
    const auto ka = sort_key(a);
    const auto kb = sort_key(b);
    if (ka != kb) {
        return ka < kb;
    }
    // Names that differ only in case still get one fixed order.
    return a < b;
}

std::string stem_of(const std::string& name) {
    return parvelo::stem_of(from_utf8(name));
}

}  // namespace detail

std::vector<fs::path> source_photos(const fs::path& folder) {
    std::vector<std::pair<std::string, fs::path>> named;
    std::error_code ec;
    for (const files::FolderEntry& entry : files::list_folder(folder, ec)) {
        std::error_code type_ec;
        if (fs::is_regular_file(entry.path, type_ec) && has_supported_extension(entry.path)) {
            named.emplace_back(detail::utf8_name(entry.path), entry.path);
        }
    }
    if (ec) {
        throw std::runtime_error("Ordner kann nicht gelesen werden: " + to_utf8(folder) + " (" +
                                 system_text(ec) + ")");
    }
    std::sort(named.begin(), named.end(),
              [](const auto& a, const auto& b) { return detail::name_less(a.first, b.first); });
    std::vector<fs::path> out;
    out.reserve(named.size());
    for (auto& [name, path] : named) {
        out.push_back(std::move(path));
    }
    return out;
}

std::string size_in_mb(std::uint64_t bytes) {
    // Integer arithmetic on the exact quotient bytes / 2^20, rounded to tenths, ties to even.
    constexpr std::uint64_t mib = 1048576;
    const std::uint64_t whole = bytes / mib;
    const std::uint64_t frac10 = (bytes % mib) * 10;  // below 2^24, no overflow
    std::uint64_t tenths = whole * 10 + frac10 / mib;
    const std::uint64_t rest = frac10 % mib;
    if (rest > mib / 2 || (rest == mib / 2 && tenths % 2 == 1)) {
        ++tenths;
    }
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

bool maybe_warn_too_large(const fs::path& file_path, const Log& log) {
    std::error_code ec;
    const auto bytes = fs::file_size(file_path, ec);
    if (ec) {
        throw std::runtime_error("Größe von " + detail::utf8_name(file_path) +
                                 " kann nicht gelesen werden (" + system_text(ec) + ")");
    }
    if (bytes <= EMAIL_LIMIT_BYTES) {
        return false;
    }
    log(detail::utf8_name(file_path) + ": " + size_in_mb(bytes) +
        " MB > 18 MB. Empfehlung: nur Link senden.");
    return true;
}

namespace detail {

std::string utf8_name(const fs::path& p) {
    return to_utf8(p.filename());
}

void report_skipped(const fs::path& src, const std::optional<std::string>& error, const Log& log,
                    ExportResult& result) {
    if (error) {
        log("Übersprungen: " + utf8_name(src) + " (" + *error + ")");
        ++result.skipped;
    }
}

unsigned default_workers() {
    return imaging::usable_cores();
}

void FreeMemory::item_written() {
    if (++written_ % 4 != 0) {
        return;
    }
    trim_heap();
}

}  // namespace detail
}  // namespace parvelo::exporting
