// SPDX-License-Identifier: MIT
#include "base/onedrive_accounts.h"

#include <set>

#include "base/file_names.h"
#include "base/utf8.h"

namespace parvelo {

namespace fs = std::filesystem;

namespace {

// A folder as this platform's file systems compare names, without a trailing separator.
fs::path::string_type folder_key(const fs::path& folder) {
    fs::path normal = folder.lexically_normal();
    // A trailing separator leaves an empty file name, and the parent path is then the same folder
    // without it: "/home/a/od/" becomes "/home/a/od". A root such as "/" is left alone, since its
    // separator is all it has.
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) {
        normal = normal.parent_path();
    }
    return name_key(normal);
}

// An empty email leaves the bare name, without a pair of empty brackets.
std::string with_email(std::string name, const std::string& email) {
    return email.empty() ? name : name + " (" + email + ")";
}

}  // namespace

std::vector<OneDriveAccount> onedrive_accounts(const OneDriveFacts& facts) {
    std::vector<OneDriveAccount> accounts;
    std::set<fs::path::string_type> seen;
    // First come, first kept: an empty folder or one whose key was seen before is dropped. The
    // order of the calls below therefore decides which name and kind a folder gets when several
    // sources list it.
    const auto add = [&](OneDriveAccount account) {
        if (!account.folder.empty() && seen.insert(folder_key(account.folder)).second) {
            accounts.push_back(std::move(account));
        }
    };
    // The variables' kinds: a folder that OneDriveConsumer or OneDriveCommercial names too.
    const auto kind_of_variable = [&](const fs::path& folder) {
        // Consumer is compared before commercial, so a folder that both variables name counts as
        // personal.
        if (!facts.consumer.empty() && folder_key(folder) == folder_key(facts.consumer)) {
            return OneDriveAccount::Kind::personal;
        }
        if (!facts.commercial.empty() && folder_key(folder) == folder_key(facts.commercial)) {
            return OneDriveAccount::Kind::business;
        }
        return OneDriveAccount::Kind::unknown;
    };
    std::vector<OneDriveAccount> from_client;
    for (const auto& c : facts.client) {
        OneDriveAccount a;
        a.folder = c.folder;
        // rfind from position 0 is a prefix test, so "Business1" and "Business2" both count as
        // business. A key with neither prefix keeps the default kind and gets the plain name.
        if (c.key.rfind("Personal", 0) == 0) {
            a.kind = OneDriveAccount::Kind::personal;
            a.name = with_email("OneDrive – Privat", c.email);
        } else if (c.key.rfind("Business", 0) == 0) {
            a.kind = OneDriveAccount::Kind::business;
            // Several business accounts differ by their display name: "Firma" without an email
            // gives "OneDrive – Firma", and an empty one falls back to "Geschäftlich".
            a.name =
                with_email("OneDrive – " + (c.display_name.empty() ? std::string("Geschäftlich")
                                                                   : c.display_name),
                           c.email);
        } else {
            a.name = with_email("OneDrive", c.email);
        }
        from_client.push_back(std::move(a));
    }
    // The primary folder first, with the client's name for it where the client lists it.
    if (!facts.variable.empty()) {
        OneDriveAccount primary{facts.variable, kind_of_variable(facts.variable), "OneDrive", true};
        // Kind and name come from the client's entry, while the folder keeps the variable's own
        // spelling. The loop runs to its end, so the last entry with the same key counts.
        for (const auto& a : from_client) {
            if (folder_key(a.folder) == folder_key(facts.variable)) {
                primary.kind = a.kind;
                primary.name = a.name;
            }
        }
        // Added before the client's list, so that the client's entry for the same folder falls out
        // as a duplicate and the primary one stays.
        add(primary);
    }
    for (const auto& a : from_client) {
        add(a);
    }
    // The two variables come last and only fill in folders that nothing above has named. An unset
    // variable is an empty path here, which add drops.
    add({facts.consumer, OneDriveAccount::Kind::personal, "OneDrive – Privat", false});
    add({facts.commercial, OneDriveAccount::Kind::business, "OneDrive – Geschäftlich", false});
    return accounts;
}

// Finds the account whose folder is the given one or lies above it; the first match in list order
// is returned.
std::optional<OneDriveAccount> account_of(const std::vector<OneDriveAccount>& accounts,
                                          const fs::path& folder) {
    const auto key = folder_key(folder);
    for (const auto& a : accounts) {
        const auto account_key = folder_key(a.folder);
        // A common beginning is not enough, the next character must be a separator: with the
        // account "/home/a/od", "/home/a/od/x" belongs to it, but "/home/a/od2" does not, because
        // a "2" follows the prefix.
        if (key == account_key || (key.size() > account_key.size() &&
                                   key.compare(0, account_key.size(), account_key) == 0 &&
                                   (key[account_key.size()] == '/' ||
                                    key[account_key.size()] == fs::path::preferred_separator))) {
            return a;
        }
    }
    return std::nullopt;
}

// The chosen folder counts only while an account in the list still has it, and is then returned as
// the account spells it. Without a choice, or with one that matches no account, the variable's
// folder is returned, even if that is empty.
fs::path preferred_onedrive(const fs::path& variable, const std::optional<fs::path>& chosen,
                            const std::vector<OneDriveAccount>& accounts) {
    if (chosen && !chosen->empty()) {
        for (const auto& a : accounts) {
            if (folder_key(a.folder) == folder_key(*chosen)) {
                return a.folder;
            }
        }
    }
    return variable;
}

// Speaks up only on a clear contradiction between the folder's account and the drive type. A
// folder outside the accounts, an account of unknown kind or a drive type not named below gives no
// line.
std::optional<std::string> account_mismatch_line(const std::vector<OneDriveAccount>& accounts,
                                                 const fs::path& folder,
                                                 const std::string& drive_type) {
    const auto account = account_of(accounts, folder);
    if (!account || account->kind == OneDriveAccount::Kind::unknown) {
        return std::nullopt;
    }
    const bool signed_in_personal = drive_type == "personal";
    const bool signed_in_business = drive_type == "business" || drive_type == "documentLibrary";
    if ((account->kind == OneDriveAccount::Kind::personal && signed_in_business) ||
        (account->kind == OneDriveAccount::Kind::business && signed_in_personal)) {
        const std::string folder_is = account->kind == OneDriveAccount::Kind::personal
                                          ? "eines persönlichen Kontos"
                                          : "eines Geschäfts- oder Schulkontos";
        // Exactly one of the two flags is set in this branch, so "not personal" means business
        // here.
        const std::string signed_in = signed_in_personal ? "ein persönliches Microsoft-Konto"
                                                         : "ein Geschäfts- oder Schulkonto";
        return "OneDrive-Ordner und Anmeldung passen nicht zusammen: " + native_text(folder) +
               " ist der Ordner " + folder_is + " (" + account->name + "), angemeldet ist " +
               signed_in +
               ". Mit dem Konto des Ordners anmelden oder den Ordner des "
               "angemeldeten Kontos wählen (Laufwerkstyp " +
               drive_type + ").";
    }
    return std::nullopt;
}

}  // namespace parvelo
