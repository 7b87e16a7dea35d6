// SPDX-License-Identifier: MIT
// The Windows test program: runs every group and exits non-zero when a check failed.
#include "tests.h"

int main() {
    wintest::Checker t;
    run_files_tests(t);
    run_mail_tests(t);
    run_outlook_mail_tests(t);
    run_token_store_tests(t);
    return t.summary();
}
