// SPDX-License-Identifier: MIT
// The parts of the file layer that standard C++ can do on every platform.
#include <random>
#include <stdexcept>
#include <system_error>

#include "base/files.h"
#include "base/utf8.h"
#include "files_internal.h"

namespace parvelo::files {

namespace detail {

std::string random_name(const std::string& prefix) {
    thread_local std::mt19937_64 random(std::random_device{}());
    return prefix + std::to_string(random() % 1000000000);
}

std::filesystem::path temp_base() {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (!error) {
        base = std::filesystem::canonical(base, error);
    }
    if (error) {
        fail("Temporärer Ordner kann nicht angelegt werden", base, error.message());
    }
    return base;
}

void fail(const std::string& what, const std::filesystem::path& path, const std::string& reason) {
    throw std::runtime_error(what + ": " + native_text(path) + " (" + reason + ")");
}

}  // namespace detail

std::filesystem::path temp_name_beside(const std::filesystem::path& target) {
    // Appended piece by piece: GCC 12 warns wrongly about "." + std::string&& (-Wrestrict).
    std::string prefix = ".";
    prefix += to_utf8(target.filename());
    prefix += '.';
    return target.parent_path() / from_utf8(detail::random_name(prefix));
}

TempFolder::TempFolder(const std::string& prefix) : path_(make_private_temp_folder(prefix)) {}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace parvelo::files
