// SPDX-License-Identifier: MIT
// A tiny child for the launcher test. It writes, as UTF-8 with a NUL after each entry, to the
// file named by its first argument: the arguments after that one as the C runtime's wmain got
// them, then as CommandLineToArgvW splits the command line, then one environment variable.
#include <windows.h>

#include <shellapi.h>

#include <exception>
#include <string>

#include "base/files.h"
#include "base/win_text.h"

using parvelo::win::narrow;

namespace {

void add(std::string& out, const std::wstring& entry) {
    out += narrow(entry);
    out += '\0';
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        return 2;
    }
    std::string out;
    add(out, L"wmain");
    for (int i = 2; i < argc; ++i) {
        add(out, argv[i]);
    }
    add(out, L"CommandLineToArgvW");
    int count = 0;
    wchar_t** parsed = CommandLineToArgvW(GetCommandLineW(), &count);
    if (parsed == nullptr) {
        return 3;
    }
    for (int i = 2; i < count; ++i) {
        add(out, parsed[i]);
    }
    LocalFree(parsed);
    add(out, L"env");
    wchar_t value[256] = {};
    const DWORD length = GetEnvironmentVariableW(L"PARVELO_TEST_TEXT", value, 256);
    add(out, std::wstring(value, length < 256 ? length : 0));

    // Written beside the target and then put in its place, so the test never reads half a file.
    try {
        parvelo::files::ReplacingFile file(argv[1]);
        file.write(out.data(), out.size());
        file.commit();
    } catch (const std::exception&) {
        return 4;
    }
    return 0;
}
