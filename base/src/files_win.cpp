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

#include <memory>
#include <random>
#include <stdexcept>

#include "base/files.h"
#include "base/utf8.h"
#include "base/win_text.h"

namespace parvelo::files {

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& p, DWORD error) {
    throw std::runtime_error(what + " " + to_utf8(p) + " (" + win::error_message(error) + ")");
}

struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};

// "D:P(A;OICI;FA;;;{user})": full access for the current user alone, nothing inherited.
std::wstring private_dacl() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        throw std::runtime_error("Benutzerkonto nicht ermittelbar (" +
                                 win::error_message(GetLastError()) + ")");
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
    const BOOL ok = GetTokenInformation(token, TokenUser, buffer.get(), size, &size);
    const DWORD error = GetLastError();
    CloseHandle(token);
    if (!ok) {
        throw std::runtime_error("Benutzerkonto nicht ermittelbar (" + win::error_message(error) +
                                 ")");
    }
    wchar_t* sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sid)) {
        throw std::runtime_error("Benutzerkonto nicht ermittelbar (" +
                                 win::error_message(GetLastError()) + ")");
    }
    const std::unique_ptr<wchar_t, LocalFreer> owned(sid);
    std::wstring dacl = L"D:P(A;OICI;FA;;;";
    dacl.append(sid);
    dacl.push_back(L')');
    return dacl;
}

std::string random_suffix() {
    std::random_device device;
    std::mt19937_64 random(device());
    return std::to_string(random() % 1000000000);
}

}  // namespace

std::filesystem::path make_private_temp_folder(const std::string& prefix) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            private_dacl().c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        throw std::runtime_error("Temporärer Ordner kann nicht angelegt werden (" +
                                 win::error_message(GetLastError()) + ")");
    }
    const std::unique_ptr<void, LocalFreer> owned(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path folder = base / from_utf8(prefix + random_suffix());
        if (CreateDirectoryW(folder.c_str(), &attributes)) {
            return folder;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            fail("Temporärer Ordner kann nicht angelegt werden:", folder, GetLastError());
        }
    }
    fail("Kein freier Ordnername in", base, ERROR_ALREADY_EXISTS);
}

struct ReplacingFile::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
};

ReplacingFile::ReplacingFile(std::filesystem::path target)
    : target_(std::move(target)), handle_(std::make_unique<Handle>()) {
    // A dot in front keeps the unfinished file out of sight in file managers.
    std::string prefix = ".";
    prefix += to_utf8(target_.filename());
    prefix += '.';
    for (int attempt = 0; attempt < 100 && handle_->file == INVALID_HANDLE_VALUE; ++attempt) {
        temp_ = target_.parent_path() / from_utf8(prefix + random_suffix());
        handle_->file = CreateFileW(temp_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle_->file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            fail("Datei kann nicht angelegt werden:", temp_, GetLastError());
        }
    }
    if (handle_->file == INVALID_HANDLE_VALUE) {
        fail("Kein freier Dateiname neben", target_, ERROR_FILE_EXISTS);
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
            fail("Datei kann nicht geschrieben werden:", target_, GetLastError());
        }
        bytes += written;
        size -= written;
    }
}

void ReplacingFile::commit() {
    if (!FlushFileBuffers(handle_->file)) {
        fail("Datei kann nicht geschrieben werden:", target_, GetLastError());
    }
    HANDLE file = handle_->file;
    handle_->file = INVALID_HANDLE_VALUE;
    if (!CloseHandle(file)) {
        const DWORD error = GetLastError();
        DeleteFileW(temp_.c_str());
        fail("Datei kann nicht geschrieben werden:", target_, error);
    }
    try {
        replace(temp_, target_);
    } catch (...) {
        DeleteFileW(temp_.c_str());
        throw;
    }
}

void replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        fail("Datei kann nicht ersetzt werden:", to, GetLastError());
    }
}

}  // namespace parvelo::files
