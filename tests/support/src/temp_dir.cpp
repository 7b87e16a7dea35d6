// SPDX-License-Identifier: MIT
#include "test_support/temp_dir.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/utf8.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace parvelo::test_support {

// Small file helpers for tests: content goes in and out as raw bytes, and names come back in a
// fixed order. Links and link counts need separate ways on Windows, where a link that cannot be
// made is reported by the return value instead of an exception.
std::filesystem::path TempDir::write(const std::filesystem::path& name,
                                     const std::string& text) const {
    const auto file = path() / name;
    std::filesystem::create_directories(file.parent_path());
    // Binary mode keeps newlines unchanged on Windows. The unnamed stream closes at the end of
    // this statement, so the file is complete when its path is returned.
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Stream buffer iterators keep whitespace; a stream that failed to open is at its end at once.
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(to_utf8(entry.path().filename()));
    }
    // Directory iteration has no promised order; sorting compares the UTF-8 bytes, so "Z" comes
    // before "a".
    std::sort(names.begin(), names.end());
    return names;
}

std::uintmax_t hard_link_count(const std::filesystem::path& file) {
#ifdef _WIN32
    // Access 0 asks for attributes only, and backup semantics let folders be opened too.
    const HANDLE h =
        CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        throw std::filesystem::filesystem_error(
            "hard_link_count", file,
            std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) {
        throw std::filesystem::filesystem_error(
            "hard_link_count", file,
            std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    }
    return info.nNumberOfLinks;
#else
    return std::filesystem::hard_link_count(file);
#endif
}

bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code error;
    // Windows has separate link kinds for files and folders; a target that does not exist gets a
    // file link.
    if (std::filesystem::is_directory(target)) {
        std::filesystem::create_directory_symlink(target, link, error);
    } else {
        std::filesystem::create_symlink(target, link, error);
    }
#ifndef _WIN32
    if (error) {
        throw std::filesystem::filesystem_error("symbolic link", target, link, error);
    }
#endif
    return !error;
}

}  // namespace parvelo::test_support
