// SPDX-License-Identifier: MIT
// The setup dialog where the system knows several OneDrive folders: it offers them by name, the
// variable's chosen, and the answer carries the one picked.
#include <gtest/gtest.h>
#include <QComboBox>

#include "base/onedrive_accounts.h"
#include "base/utf8.h"
#include "window/setup_dialog.h"

namespace parvelo::testing {
namespace {

namespace fs = std::filesystem;

TEST(SetupDialogAccounts, OffersTheSystemsFoldersWithTheVariablesChosen) {
    const fs::path personal = from_utf8("/home/anna/OneDrive");
    const fs::path work = from_utf8("/home/anna/OneDrive - Gärtnerei Ölmann");
    OneDriveFacts facts;
    facts.variable = work;
    facts.consumer = personal;
    facts.commercial = work;
    const auto accounts = onedrive_accounts(facts);

    SetupDialog dialog(work, {}, nullptr, true, accounts);
    ASSERT_NE(dialog.account, nullptr);
    EXPECT_EQ(dialog.choose, nullptr);
    ASSERT_EQ(dialog.account->count(), 2);
    EXPECT_EQ(dialog.account->currentIndex(), 0);
    EXPECT_EQ(dialog.account->itemText(1).toStdString(),
              "OneDrive – Privat: " + native_text(personal));
    EXPECT_EQ(dialog.answer().onedrive, work);  // config.json keeps the choice
    dialog.account->setCurrentIndex(1);
    EXPECT_EQ(dialog.answer().onedrive, personal);

    // One folder only: shown, nothing to choose.
    SetupDialog single(personal, {}, nullptr, true,
                       onedrive_accounts({personal, {}, {}, {}}));
    EXPECT_EQ(single.account, nullptr);
    EXPECT_TRUE(single.answer().onedrive.empty());
}

}  // namespace
}  // namespace parvelo::testing
