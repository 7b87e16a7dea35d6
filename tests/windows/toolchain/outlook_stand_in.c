// SPDX-License-Identifier: MIT
// Stand-in for outlook.exe in the Wine prefix of scripts/check-windows-journey: Parvelo starts
// "outlook.exe /a FILE" when Outlook's automation is not there. It writes its arguments, UTF-8,
// one a line, to outlook-args.txt beside itself and ends; nothing is mailed. Written to a
// temporary name first and then moved into place, so a reader never sees half a file.
#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

static int write_all(HANDLE file, const char* data, DWORD size) {
    DWORD written = 0;
    return WriteFile(file, data, size, &written, NULL) && written == size;
}

int wmain(int argc, wchar_t** argv) {
    wchar_t folder[MAX_PATH];
    const DWORD length = GetModuleFileNameW(NULL, folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return 2;
    }
    wchar_t* slash = wcsrchr(folder, L'\\');
    if (slash == NULL) {
        return 2;
    }
    slash[1] = L'\0';
    wchar_t record[MAX_PATH + 32];
    wchar_t partial[MAX_PATH + 32];
    swprintf(record, MAX_PATH + 32, L"%lsoutlook-args.txt", folder);
    swprintf(partial, MAX_PATH + 32, L"%lsoutlook-args.part", folder);

    HANDLE file =
        CreateFileW(partial, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return 3;
    }
    int ok = 1;
    for (int i = 1; i < argc && ok; ++i) {
        char utf8[4 * MAX_PATH];
        const int size =
            WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, utf8, sizeof utf8, NULL, NULL);
        ok = size > 0 && write_all(file, utf8, (DWORD)(size - 1)) && write_all(file, "\n", 1);
    }
    CloseHandle(file);
    if (!ok || !MoveFileExW(partial, record, MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(partial);
        return 4;
    }
    return 0;
}
