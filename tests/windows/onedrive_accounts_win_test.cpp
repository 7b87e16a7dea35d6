// SPDX-License-Identifier: MIT
// The OneDrive accounts as Windows keeps them: the variables read wide, and the sync client's
// list under HKCU\Software\Microsoft\OneDrive\Accounts, which scripts/test-windows seeds in its
// Wine prefix (PARVELO_TEST_ONEDRIVE_SEEDED=1) as the client writes it.
#include <windows.h>

#include <string>
#include <vector>

#include "base/onedrive_accounts.h"
#include "base/utf8.h"
#include "base/win_text.h"
#include "check.h"
#include "tests.h"

namespace {

using parvelo::OneDriveAccount;
using wintest::Checker;

const std::string PERSONAL = "C:\\Users\\anna\\OneDrive";
const std::string WORK = "C:\\Users\\anna\\OneDrive - Gärtnerei Ölmann GmbH & Co. KG";

void set_variable(const wchar_t* name, const std::string& value) {
    SetEnvironmentVariableW(name, value.empty() ? nullptr : parvelo::win::widen(value).c_str());
}

void accounts_come_from_the_variables_and_the_clients_list(Checker& t) {
    set_variable(L"OneDrive", WORK);
    set_variable(L"OneDriveConsumer", "");
    set_variable(L"OneDriveCommercial", WORK);
    const bool seeded = GetEnvironmentVariableW(L"PARVELO_TEST_ONEDRIVE_SEEDED", nullptr, 0) > 0;
    const auto accounts = parvelo::onedrive_accounts();
    set_variable(L"OneDrive", "");
    set_variable(L"OneDriveCommercial", "");

    std::vector<std::string> shown;
    for (const auto& a : accounts) {
        shown.push_back(parvelo::to_utf8(a.folder) + " | " + a.name + (a.primary ? " *" : ""));
        std::printf("  account: %s\n", shown.back().c_str());
    }
    if (!seeded) {
        std::printf("  (no seeded account list: only the variables are checked)\n");
        CHECK(t, !shown.empty() && shown[0] == WORK + " | OneDrive *");
        return;
    }
    CHECK_EQ(t, shown,
             (std::vector<std::string>{
                 WORK + " | OneDrive – Gärtnerei Ölmann GmbH & Co. KG (anna@oelmann.de) *",
                 PERSONAL + " | OneDrive – Privat (anna@example.org)"}));
    if (CHECK_EQ(t, accounts.size(), std::size_t{2})) {
        CHECK(t, accounts[0].kind == OneDriveAccount::Kind::business);
        CHECK(t, accounts[1].kind == OneDriveAccount::Kind::personal);
    }
    // The mismatch line for the work folder and a personal drive, with its umlauts whole.
    const auto line =
        parvelo::account_mismatch_line(accounts, parvelo::from_utf8(WORK), "personal");
    CHECK(t, line && line->find(WORK + " ist der Ordner eines Geschäfts- oder Schulkontos") !=
                         std::string::npos);
}

}  // namespace

void run_onedrive_accounts_tests(Checker& t) {
    t.run("accounts come from the variables and the client's list",
          accounts_come_from_the_variables_and_the_clients_list);
}
