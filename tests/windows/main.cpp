// SPDX-License-Identifier: MIT
// The Windows test program: runs every group and exits non-zero when a check failed.
// "windows_tests.exe system-texts" runs only the system texts' group, for a run under another
// locale.
#include <string>

#include "tests.h"

int main(int argc, char** argv) {
    wintest::Checker t;
    if (argc > 1 && std::string(argv[1]) == "system-texts") {
        run_system_text_tests(t);
        return t.summary();
    }
    run_files_tests(t);
    run_mail_tests(t);
    run_outlook_mail_tests(t);
    run_token_store_tests(t);
    run_system_text_tests(t);
    run_onedrive_accounts_tests(t);
    return t.summary();
}
