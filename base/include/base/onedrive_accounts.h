// SPDX-License-Identifier: MIT
#pragma once
// The OneDrive folders that the system knows: the sync client's variables and, on Windows, the
// accounts that the client lists in the registry. One implementation per platform
// (onedrive_accounts_win.cpp, onedrive_accounts_posix.cpp); what they share is in
// onedrive_accounts.cpp.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace parvelo {

struct OneDriveAccount {
    enum class Kind { personal, business, unknown };
    std::filesystem::path folder;
    Kind kind = Kind::unknown;
    std::string name;      // for the user: "OneDrive – Privat (anna@example.org)"
    bool primary = false;  // the folder that the variable OneDrive names
};

// The raw facts, as the platform file reads them.
struct OneDriveFacts {
    std::filesystem::path variable;    // OneDrive: the primary account's folder
    std::filesystem::path consumer;    // OneDriveConsumer: the personal account's
    std::filesystem::path commercial;  // OneDriveCommercial: the work or school account's
    struct Client {
        std::string key;               // "Personal", "Business1", …
        std::filesystem::path folder;  // UserFolder
        std::string email;             // UserEmail
        std::string display_name;      // DisplayName (work and school accounts)
    };
    std::vector<Client> client;  // HKCU\Software\Microsoft\OneDrive\Accounts (Windows)
};
OneDriveFacts read_onedrive_facts();

// The accounts of the facts, each folder once (as the file system compares names), the primary
// one first, then the client's accounts in its order, then the variables' that it does not list.
std::vector<OneDriveAccount> onedrive_accounts(const OneDriveFacts& facts);
inline std::vector<OneDriveAccount> onedrive_accounts() {
    return onedrive_accounts(read_onedrive_facts());
}

// The account whose folder is `folder` or holds it; none when no account's does.
std::optional<OneDriveAccount> account_of(const std::vector<OneDriveAccount>& accounts,
                                          const std::filesystem::path& folder);

// The OneDrive root that wins over the others: the folder `chosen` (config.json's "onedrive")
// when it is one of the accounts' folders, as the setup dialog offers them; otherwise the
// variable's folder (empty when unset), so that elsewhere the variable still wins.
std::filesystem::path preferred_onedrive(const std::filesystem::path& variable,
                                         const std::optional<std::filesystem::path>& chosen,
                                         const std::vector<OneDriveAccount>& accounts);

// The line for a signed-in drive of type `drive_type` ("personal", "business",
// "documentLibrary") whose account kind differs from that of the folder's account; none when
// they fit or either is not known.
std::optional<std::string> account_mismatch_line(const std::vector<OneDriveAccount>& accounts,
                                                 const std::filesystem::path& folder,
                                                 const std::string& drive_type);

}  // namespace parvelo
