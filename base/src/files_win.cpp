// SPDX-License-Identifier: MIT
// The file layer on Windows: the wide-character API throughout, so that no path goes through
// the ANSI code page.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need.
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/utf8.h"
#include "base/win_text.h"
#include "files_internal.h"

namespace parvelo::files {

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, DWORD error) {
    detail::fail(what, path, win::error_message(error));
}

// The replacing file's and replace()'s failures.
[[noreturn]] void fail_write(const std::string& what, const std::filesystem::path& path,
                             DWORD error) {
    WriteProblem problem = WriteProblem::other;
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) {
        problem = WriteProblem::no_space;
    } else if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT) {
        problem = WriteProblem::refused;
    }
    detail::fail_write(what, path, win::error_message(error), problem);
}

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};

// The current user's SID as text; `folder` names the folder that needs it in the error.
std::wstring current_user_sid(const std::filesystem::path& folder) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
        fail("Temporärer Ordner kann nicht angelegt werden", folder, GetLastError());
    }
    const std::unique_ptr<void, HandleCloser> token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(std::max<DWORD>(size, sizeof(TOKEN_USER)));
    wchar_t* text = nullptr;
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(),
                             static_cast<DWORD>(buffer.size()), &size) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        fail("Temporärer Ordner kann nicht angelegt werden", folder, GetLastError());
    }
    const std::unique_ptr<wchar_t, LocalFreer> owned(text);
    return text;
}

}  // namespace

std::filesystem::path make_private_temp_folder(const std::string& prefix) {
    const std::filesystem::path base = detail::temp_base();
    // Full access for the current user alone, inherited by everything made in the folder; "P"
    // protects the list from the entries that the temporary folder would pass on.
    const std::wstring dacl = L"D:P(A;OICI;FA;;;" + current_user_sid(base) + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(dacl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        fail("Temporärer Ordner kann nicht angelegt werden", base, GetLastError());
    }
    const std::unique_ptr<void, LocalFreer> owned(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path folder = base / from_utf8(detail::random_name(prefix));
        if (CreateDirectoryW(folder.c_str(), &attributes)) {
            return folder;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS) {
            fail("Temporärer Ordner kann nicht angelegt werden", folder, error);
        }
    }
    fail("Kein freier Ordnername in", base, ERROR_ALREADY_EXISTS);
}

struct ReplacingFile::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
};

ReplacingFile::ReplacingFile(std::filesystem::path target)
    : target_(std::move(target)), handle_(std::make_unique<Handle>()) {
    for (int attempt = 0; attempt < 100 && handle_->file == INVALID_HANDLE_VALUE; ++attempt) {
        temp_ = temp_name_beside(target_);
        handle_->file = CreateFileW(temp_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD error = GetLastError();
        if (handle_->file == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS) {
            fail_write("Datei kann nicht angelegt werden", target_, error);
        }
    }
    if (handle_->file == INVALID_HANDLE_VALUE) {
        fail_write("Kein freier Dateiname neben", target_, ERROR_FILE_EXISTS);
    }
}

ReplacingFile::~ReplacingFile() {
    if (handle_->file != INVALID_HANDLE_VALUE) {
        CloseHandle(handle_->file);
        DeleteFileW(temp_.c_str());
    }
}

void ReplacingFile::write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle_->file, bytes, chunk, &written, nullptr)) {
            fail_write("Datei kann nicht geschrieben werden", target_, GetLastError());
        }
        bytes += written;
        size -= written;
    }
}

void ReplacingFile::commit() {
    const HANDLE file = std::exchange(handle_->file, INVALID_HANDLE_VALUE);
    DWORD error = FlushFileBuffers(file) ? ERROR_SUCCESS : GetLastError();
    if (!CloseHandle(file) && error == ERROR_SUCCESS) {
        error = GetLastError();
    }
    if (error != ERROR_SUCCESS) {
        DeleteFileW(temp_.c_str());
        fail_write("Datei kann nicht geschrieben werden", target_, error);
    }
    try {
        replace(temp_, target_);
    } catch (...) {
        DeleteFileW(temp_.c_str());
        throw;
    }
}

std::size_t longest_path() {
    return MAX_PATH - 1;
}

CopyKind copy_file_cheaply(const std::filesystem::path& from, const std::filesystem::path& to) {
    // NTFS has no clone; ReFS's block cloning needs a volume of its own. CopyFileW keeps the
    // modification time and removes a half-written copy itself.
    if (!CopyFileW(from.c_str(), to.c_str(), TRUE)) {
        fail_write("Datei kann nicht kopiert werden", to, GetLastError());
    }
    return CopyKind::plain;
}

std::filesystem::path running_program() {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) {
            return {};
        }
        if (length < name.size()) {
            name.resize(length);
            return name;
        }
        name.resize(name.size() * 2);
    }
}

namespace {

FolderEntry::Kind kind_of(DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return FolderEntry::Kind::link;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return FolderEntry::Kind::folder;
    }
    return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? FolderEntry::Kind::other
                                                     : FolderEntry::Kind::file;
}

}  // namespace

std::vector<FolderEntry> list_folder(const std::filesystem::path& folder, std::error_code& ec) {
    ec.clear();
    std::vector<FolderEntry> entries;
    WIN32_FIND_DATAW found;
    const HANDLE search =
        FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                         nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        ec.assign(static_cast<int>(GetLastError()), std::system_category());
        return entries;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            entries.push_back({folder / name, kind_of(found.dwFileAttributes)});
        }
    } while (FindNextFileW(search, &found));
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
        ec.assign(static_cast<int>(error), std::system_category());
        entries.clear();
    }
    return entries;
}

void remove_tree_ignoring_errors(const std::filesystem::path& p) {
    // The attributes of the name itself: GetFileAttributesW does not follow a reparse point.
    const DWORD attributes = GetFileAttributesW(p.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (kind_of(attributes) == FolderEntry::Kind::folder) {
        std::error_code ignored;
        for (const FolderEntry& entry : list_folder(p, ignored)) {
            remove_tree_ignoring_errors(entry.path);
        }
    }
    // A junction or directory link goes with RemoveDirectoryW, which removes the link itself.
    if (folder) {
        RemoveDirectoryW(p.c_str());
    } else {
        DeleteFileW(p.c_str());
    }
}

void replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // A virus scanner or the sync client of the OneDrive folder opens new files for a moment,
    // and while it holds one, neither file can be renamed; a short wait gets past that. A file
    // that stays open (a PDF shown in a viewer) fails after about a second.
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return;
        }
        const DWORD error = GetLastError();
        const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
                          error == ERROR_LOCK_VIOLATION;
        if (!held || attempt == 20) {
            fail_write("Datei kann nicht ersetzt werden", to, error);
        }
        Sleep(50);
    }
}

struct FileLock::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
};

FileLock::FileLock(const std::filesystem::path& file) : handle_(std::make_unique<Handle>()) {
    // Opened without sharing, the file is this handle's alone until it is closed, which the
    // system does when the process ends. The handle is not inheritable (no security attributes).
    const HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION) {
            fail("Sperrdatei kann nicht angelegt werden", file, error);
        }
        return;
    }
    handle_->file = h;
}

FileLock::~FileLock() {
    if (handle_->file != INVALID_HANDLE_VALUE) {
        CloseHandle(handle_->file);
    }
}

bool FileLock::held() const {
    return handle_->file != INVALID_HANDLE_VALUE;
}

}  // namespace parvelo::files
