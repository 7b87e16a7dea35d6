/* SPDX-License-Identifier: MIT */
/* A recording stand-in for a mail program's Simple MAPI library, for the test of the hand-off's
 * MAPISendMailW tier (under Wine the real mapi32.dll would hand the mail to the desktop's mail
 * program). It writes what it was given, as UTF-8 lines, to the file that PARVELO_MAPI_RECORD
 * names, waits PARVELO_MAPI_DELAY_MS milliseconds as a mail window would, and answers
 * PARVELO_MAPI_ANSWER (default 0, SUCCESS_SUCCESS). */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

typedef struct {
    ULONG reserved, flags, position;
    PWSTR path_name, file_name;
    void* file_type;
} FileDescW;
typedef struct {
    ULONG reserved;
    PWSTR subject, note_text, message_type, date_received, conversation_id;
    ULONG flags;
    void* originator;
    ULONG recip_count;
    void* recips;
    ULONG file_count;
    FileDescW* files;
} MessageW;

static void put(HANDLE file, const char* name, const wchar_t* text) {
    char utf8[4096];
    int length =
        text == NULL ? 0 : WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
    DWORD written = 0;
    WriteFile(file, name, (DWORD)strlen(name), &written, NULL);
    WriteFile(file, "=", 1, &written, NULL);
    if (length > 1) {
        WriteFile(file, utf8, (DWORD)(length - 1), &written, NULL);
    } else if (text == NULL) {
        WriteFile(file, "(null)", 6, &written, NULL);
    }
    WriteFile(file, "\n", 1, &written, NULL);
}

static ULONG number(const wchar_t* variable, ULONG fallback) {
    wchar_t text[32];
    if (GetEnvironmentVariableW(variable, text, 32) == 0) {
        return fallback;
    }
    return (ULONG)wcstoul(text, NULL, 10);
}

__declspec(dllexport) ULONG WINAPI MAPISendMailW(ULONG_PTR session, ULONG_PTR ui_param,
                                                 MessageW* message, ULONG flags, ULONG reserved) {
    wchar_t path[MAX_PATH], line[64];
    (void)session;
    (void)ui_param;
    (void)reserved;
    if (GetEnvironmentVariableW(L"PARVELO_MAPI_RECORD", path, MAX_PATH) > 0) {
        HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        if (file != INVALID_HANDLE_VALUE) {
            ULONG i;
            swprintf(line, 64, L"0x%lx", flags);
            put(file, "flags", line);
            swprintf(line, 64, L"%ls",
                     GetCurrentThreadId() == number(L"PARVELO_MAPI_CALLER_THREAD", 0) ? L"caller"
                                                                                      : L"other");
            put(file, "thread", line);
            put(file, "subject", message->subject);
            put(file, "note", message->note_text);
            swprintf(line, 64, L"%lu", message->recip_count);
            put(file, "recipients", line);
            swprintf(line, 64, L"%lu", message->file_count);
            put(file, "files", line);
            for (i = 0; i < message->file_count; ++i) {
                put(file, "path", message->files[i].path_name);
                put(file, "name", message->files[i].file_name);
            }
            CloseHandle(file);
        }
    }
    Sleep(number(L"PARVELO_MAPI_DELAY_MS", 0));
    return number(L"PARVELO_MAPI_ANSWER", 0);
}
