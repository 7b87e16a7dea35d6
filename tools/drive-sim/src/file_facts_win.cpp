// SPDX-License-Identifier: MIT
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <memory>

#include "file_facts.h"

namespace parvelo::drive_sim {

namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};

// 100-nanosecond steps since 1601-01-01, as seconds since 1970-01-01.
double unix_seconds(std::uint64_t ticks) {
    constexpr std::uint64_t kTicksFrom1601To1970 = 116444736000000000ULL;
    return (static_cast<double>(ticks) - static_cast<double>(kTicksFrom1601To1970)) / 1e7;
}

double unix_seconds(const FILETIME& t) {
    return unix_seconds((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

}  // namespace

std::optional<FileFacts> facts_of(const std::filesystem::path& path) {
    // Only the attributes are read, and every share mode is granted, so that the look-up never
    // stands in the way of the program that writes, renames or removes the entry meanwhile.
    // Folders open only with backup semantics.
    const HANDLE raw = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (raw == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    const std::unique_ptr<void, HandleCloser> handle(raw);
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandle(raw, &info) ||
        !GetFileInformationByHandleEx(raw, FileBasicInfo, &basic, sizeof basic)) {
        return std::nullopt;
    }
    FileFacts facts;
    facts.device = info.dwVolumeSerialNumber;
    facts.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    // File systems that keep no change time give zero; the last write is the nearest then.
    facts.changed = basic.ChangeTime.QuadPart > 0
                        ? unix_seconds(static_cast<std::uint64_t>(basic.ChangeTime.QuadPart))
                        : unix_seconds(info.ftLastWriteTime);
    facts.modified = unix_seconds(info.ftLastWriteTime);
    facts.size = (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    facts.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.regular = !facts.folder && (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
    return facts;
}

}  // namespace parvelo::drive_sim
