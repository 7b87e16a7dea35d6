// SPDX-License-Identifier: MIT
#include <windows.h>

#include "terminal.h"

namespace parvelo {

void print(std::FILE* to, const QString& text) {
    const DWORD which = to == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        // Started from a console without redirection: a GUI program gets no handles of its own.
        if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
            return;  // started from Explorer or a shortcut: nobody would read it
        }
        handle = GetStdHandle(which);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
            return;
        }
    }
    DWORD written = 0;
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        // A console shows UTF-16 whatever its code page, umlauts included.
        WriteConsoleW(handle, text.utf16(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    // A file or a pipe: UTF-8, as the program's files are.
    const QByteArray bytes = text.toUtf8();
    WriteFile(handle, bytes.constData(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

bool may_show_windows() {
    return true;
}

}  // namespace parvelo
