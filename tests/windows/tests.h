// SPDX-License-Identifier: MIT
#pragma once
#include "check.h"

// The program passes one Checker through the groups it runs, so a single summary covers them
// together.
void run_files_tests(wintest::Checker& t);
void run_mail_tests(wintest::Checker& t);
void run_outlook_mail_tests(wintest::Checker& t);
void run_token_store_tests(wintest::Checker& t);
void run_system_text_tests(wintest::Checker& t);
void run_onedrive_accounts_tests(wintest::Checker& t);
