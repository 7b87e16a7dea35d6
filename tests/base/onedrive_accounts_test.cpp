// SPDX-License-Identifier: MIT
// The OneDrive accounts from the variables and the sync client's list, and the line for a folder
// whose account is not the signed-in one.
#include "base/onedrive_accounts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.h"

namespace parvelo {
namespace {

namespace fs = std::filesystem;
using Kind = OneDriveAccount::Kind;

// Checks how the accounts follow from a OneDriveFacts, which folder is preferred among them, and
// when a folder's account clashes with the signed-in drive type. The first test flattens each
// account into a Shown, so a whole list compares in one step, order included. The other two build
// one list with a personal primary and a work account and pass it on to preferred_onedrive,
// account_mismatch_line and account_of.
struct Shown {
    std::string folder;
    Kind kind;
    std::string name;
    bool primary;
    bool operator==(const Shown&) const = default;
};

std::vector<Shown> shown(const OneDriveFacts& facts) {
    std::vector<Shown> out;
    for (const auto& a : onedrive_accounts(facts)) {
        out.push_back({to_utf8(a.folder), a.kind, a.name, a.primary});
    }
    return out;
}

// GoogleTest finds this by argument-dependent look-up, so it has to stay in the namespace of
// Shown; without it a failed comparison would print the bytes of the struct. The star marks the
// primary account.
void PrintTo(const Shown& s, std::ostream* os) {
    *os << s.folder << " " << static_cast<int>(s.kind) << " " << s.name << (s.primary ? " *" : "");
}

// WORK begins with the whole text of PERSONAL, so a look-up by plain string prefix would put work
// folders into the personal account.
const fs::path PERSONAL = from_utf8("/home/anna/OneDrive");
const fs::path WORK = from_utf8("/home/anna/OneDrive - Gärtnerei Ölmann GmbH & Co. KG");

TEST(OneDriveAccounts, VariablesAndTheClientsListEachFolderOncePrimaryFirst) {
    struct Case {
        const char* what;
        OneDriveFacts facts;
        std::vector<Shown> expected;
    };
    const OneDriveFacts::Client personal{"Personal", PERSONAL, "anna@example.org", ""};
    const OneDriveFacts::Client work{"Business1", WORK, "anna@oelmann.de",
                                     "Gärtnerei Ölmann GmbH & Co. KG"};
    // The facts come in the order primary folder, personal folder, work folder, client's list. A
    // folder known only as the primary stays Kind::unknown. WORK / "" ends in a separator and
    // still has to merge with WORK, giving two accounts and not three. The client lists work
    // before personal, yet the primary leads the result.
    const Case cases[] = {
        {"nothing set", {}, {}},
        {"the variable alone",
         {PERSONAL, {}, {}, {}},
         {{to_utf8(PERSONAL), Kind::unknown, "OneDrive", true}}},
        {"variables of two accounts, the work one primary",
         {WORK, PERSONAL, WORK / "", {}},
         {{to_utf8(WORK), Kind::business, "OneDrive", true},
          {to_utf8(PERSONAL), Kind::personal, "OneDrive – Privat", false}}},
        {"the client's list names them",
         {PERSONAL, PERSONAL, WORK, {work, personal}},
         {{to_utf8(PERSONAL), Kind::personal, "OneDrive – Privat (anna@example.org)", true},
          {to_utf8(WORK), Kind::business,
           "OneDrive – Gärtnerei Ölmann GmbH & Co. KG (anna@oelmann.de)", false}}},
        {"a second work account without a name, only in the list",
         {PERSONAL, {}, {}, {{"Business2", "/srv/OneDrive - Schule", "", ""}}},
         {{to_utf8(PERSONAL), Kind::unknown, "OneDrive", true},
          {"/srv/OneDrive - Schule", Kind::business, "OneDrive – Geschäftlich", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shown(c.facts), c.expected);
    }
}

// The setup dialog's choice among the system's folders wins over the variable; any other folder
// in config.json does not.
TEST(OneDriveAccounts, AChosenAccountFolderWinsOverTheVariable) {
    const auto accounts = onedrive_accounts({PERSONAL, PERSONAL, WORK, {}});
    EXPECT_EQ(preferred_onedrive(PERSONAL, WORK, accounts), WORK);
    // The trailing separator does not hinder the match, and the result is the account's own
    // spelling without it.
    EXPECT_EQ(preferred_onedrive(PERSONAL, WORK / "", accounts), WORK);
    EXPECT_EQ(preferred_onedrive(PERSONAL, fs::path("/home/anna/Sync"), accounts), PERSONAL);
    EXPECT_EQ(preferred_onedrive(PERSONAL, std::nullopt, accounts), PERSONAL);
    // With neither a variable nor accounts the result is the empty path, not the configured
    // folder.
    EXPECT_EQ(preferred_onedrive({}, fs::path("/home/anna/Sync"), {}), fs::path());
}

TEST(OneDriveAccounts, AMismatchIsSaidOnlyWhenBothKindsAreKnownAndDiffer) {
    const auto accounts = onedrive_accounts({PERSONAL, PERSONAL, WORK, {}});
    const fs::path work_share = WORK / "Bilder" / "Share";
    struct Case {
        fs::path folder;
        std::string drive_type;
        bool mismatch;
    };
    // A mismatch needs a folder inside a known account and a drive type of the other kind:
    // documentLibrary counts as business, while an empty type or a folder outside both accounts
    // gives none.
    for (const Case& c : {Case{PERSONAL, "personal", false}, Case{PERSONAL, "business", true},
                          Case{WORK, "business", false}, Case{WORK, "documentLibrary", false},
                          Case{work_share, "personal", true}, Case{"/elsewhere", "personal", false},
                          Case{PERSONAL, "", false}}) {
        SCOPED_TRACE(to_utf8(c.folder) + " " + c.drive_type);
        EXPECT_EQ(account_mismatch_line(accounts, c.folder, c.drive_type).has_value(), c.mismatch);
    }
    EXPECT_EQ(account_mismatch_line(accounts, WORK, "personal"),
              "OneDrive-Ordner und Anmeldung passen nicht zusammen: " + native_text(WORK) +
                  " ist der Ordner eines Geschäfts- oder Schulkontos (OneDrive – Geschäftlich), "
                  "angemeldet ist ein persönliches Microsoft-Konto. Mit dem Konto des Ordners "
                  "anmelden oder den Ordner des angemeldeten Kontos wählen (Laufwerkstyp "
                  "personal).");
    // A folder whose name only begins like an account's is not in it.
    EXPECT_FALSE(account_of(accounts, from_utf8(to_utf8(PERSONAL) + " (alt)")).has_value());
}

}  // namespace
}  // namespace parvelo
