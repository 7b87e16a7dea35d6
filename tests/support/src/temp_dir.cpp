// SPDX-License-Identifier: MIT
#include "test_support/temp_dir.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/utf8.h"

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>

#include "base/win_text.h"
#endif

namespace parvelo::test_support {

// Does the tests' file work: writes and reads files byte for byte, lists names, counts hard links
// and makes links. The functions share no state. On Windows a link counts as made when it is found
// on disk afterwards, and a link that did not come about is reported as false; elsewhere the error
// from std::filesystem decides and is thrown. names_in and hard_link_count throw on failure on
// every platform.
std::filesystem::path TempDir::write(const std::filesystem::path& name,
                                     const std::string& text) const {
    // The name has to be relative: operator/ would let an absolute path replace the folder.
    const auto file = path() / name;
    std::filesystem::create_directories(file.parent_path());
    // Binary mode keeps line ends as given on Windows. The unnamed stream is closed at the end of
    // the statement, so the file can be read as soon as this returns.
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    // The file layer's listing: mingw's directory_iterator fails beyond 260 characters.
    std::error_code error;
    std::vector<std::string> names;
    for (const auto& entry : files::list_folder(folder, error)) {
        names.push_back(to_utf8(entry.path.filename()));
    }
    // Checked after the loop, so that a listing cut short throws and is not returned as if whole.
    if (error) {
        throw std::filesystem::filesystem_error("names_in", folder, error);
    }
    // Sorts by UTF-8 bytes, so Ä comes after Z.
    std::sort(names.begin(), names.end());
    return names;
}

std::uintmax_t hard_link_count(const std::filesystem::path& file) {
#ifdef _WIN32
    // Access 0 asks for metadata only, and the backup flag is what lets CreateFileW open a folder.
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
    // Windows has separate kinds of link for files and folders.
    if (std::filesystem::is_directory(target)) {
        std::filesystem::create_directory_symlink(target, link, error);
    } else {
        std::filesystem::create_symlink(target, link, error);
    }
#ifdef _WIN32
    return !error && GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    if (error) {
        throw std::filesystem::filesystem_error("symbolic link", target, link, error);
    }
    return true;
#endif
}

#ifdef _WIN32
namespace {

// The mount point form of REPARSE_DATA_BUFFER, which mingw's headers leave to the DDK.
struct MountPointReparse {
    DWORD tag;
    // Counts the bytes from substitute_offset on, without the 8 bytes before it.
    WORD data_length;
    WORD reserved;
    // Offsets are in bytes from the start of names, and lengths leave out the terminating null.
    WORD substitute_offset;
    WORD substitute_length;
    WORD print_offset;
    WORD print_length;
    wchar_t names[1];
};

}  // namespace

bool make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link,
                      std::string& why) {
    const std::wstring print = std::filesystem::absolute(target).wstring();
    const std::wstring substitute =
        L"\\?"
        L"?\\" +
        print;  // "\\??\\", no trigraph
    // A junction is reparse data set on an existing folder, so the folder comes first.
    std::filesystem::create_directory(link);
    const HANDLE h =
        CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        throw std::filesystem::filesystem_error(
            "junction", link,
            std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    }
    // For the target C:\t the names have 8 and 4 characters: (8 + 1 + 4 + 1) * 2 = 28 bytes, which
    // gives a buffer of 16 + 28 = 44, data_length 36 and print_offset 18.
    const std::size_t names_bytes = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
    std::vector<char> buffer(offsetof(MountPointReparse, names) + names_bytes);
    auto* data = reinterpret_cast<MountPointReparse*>(buffer.data());
    data->tag = IO_REPARSE_TAG_MOUNT_POINT;
    data->data_length =
        static_cast<WORD>(buffer.size() - offsetof(MountPointReparse, substitute_offset));
    data->substitute_offset = 0;
    data->substitute_length = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    data->print_offset = static_cast<WORD>(data->substitute_length + sizeof(wchar_t));
    data->print_length = static_cast<WORD>(print.size() * sizeof(wchar_t));
    std::memcpy(data->names, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(reinterpret_cast<char*>(data->names) + data->print_offset, print.c_str(),
                (print.size() + 1) * sizeof(wchar_t));
    DWORD returned = 0;
    const BOOL made =
        DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                        static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    // Fetched before CloseHandle and the attribute query, which may overwrite it.
    const DWORD error = GetLastError();
    CloseHandle(h);
    const DWORD attributes = GetFileAttributesW(link.c_str());
    if (made && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return true;
    }
    // Removes the folder made above, so that no ordinary folder is left where the caller wanted a
    // link.
    RemoveDirectoryW(link.c_str());
    why = "no junction made (" + parvelo::win::error_message(made ? ERROR_SUCCESS : error) + ")";
    return false;
}
#else
bool make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link,
                      std::string&) {
    std::filesystem::create_directory_symlink(target, link);
    return true;
}
#endif

}  // namespace parvelo::test_support
