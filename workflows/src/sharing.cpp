// SPDX-License-Identifier: MIT
#include "workflows/sharing.h"

#include <algorithm>

#include "workflows/time_text.h"

namespace parvelo {

// Maps the chosen rights and expiry positions to the arguments of a sharing link, obtains that
// link, and reads expiries and failures back. Type and scope are decoded from one shared index: 0
// is view/anonymous, 1 edit/anonymous, 2 view/organization, 3 edit/organization, and other values
// fall back to view/anonymous. On a personal drive, create_link first searches the item's
// permissions through own_link; otherwise, or without a match, it asks the drive for a new link.
std::string link_type_for_index(int rights_index) {
    return rights_index == 1 || rights_index == 3 ? "edit" : "view";
}

std::string link_scope_for_index(int rights_index) {
    return rights_index == 2 || rights_index == 3 ? "organization" : "anonymous";
}

std::optional<std::string> expiration_for_index(int expiry_index,
                                                std::chrono::system_clock::time_point now) {
    if (expiry_index == 0) {
        return std::nullopt;
    }
    // Index 1 gives 7 days; the remaining non-zero values, negative ones included, give 30.
    const int days = expiry_index == 1 ? 7 : 30;
    // The "Z" in the format is literal text, so the time must be rendered as UTC to match it.
    return time_text(now + std::chrono::days(days), "%Y-%m-%dT%H:%M:%SZ", true);
}

std::string local_iso_seconds(std::chrono::system_clock::time_point t) {
    return time_text(t, "%Y-%m-%dT%H:%M:%S", false);
}

bool is_link_of_scope(const graph::Permission& permission, const std::string& scope) {
    return permission.link && permission.link->scope == scope;
}

// Returns a copy of the first match. Without inheritance marks, a link from a parent folder would
// look like the item's own, so nothing is returned.
std::optional<graph::Permission> own_link(const std::vector<graph::Permission>& permissions,
                                          const std::string& link_type, const std::string& scope,
                                          bool marks_inheritance) {
    if (!marks_inheritance) {
        return std::nullopt;
    }
    for (const graph::Permission& perm : permissions) {
        if (!perm.inherited && is_link_of_scope(perm, scope) && perm.link->type == link_type) {
            return perm;
        }
    }
    return std::nullopt;
}

graph::CreatedLink create_link(graph::Drive& drive, const std::string& item_id,
                               const std::string& link_type,
                               const std::optional<std::string>& expiration_iso,
                               const std::string& scope) {
    if (graph::is_personal_drive(drive.drive_type())) {
        if (auto link = own_link(drive.list_permissions(item_id), link_type, scope, true)) {
            return graph::CreatedLink{link->link->web_url, link->id};
        }
    }
    return drive.create_link(item_id, link_type, expiration_iso, scope);
}

std::optional<std::string> share_link_expiry(const std::vector<graph::Permission>& permissions,
                                             bool marks_inheritance) {
    std::optional<std::string> earliest;
    for (const graph::Permission& perm : permissions) {
        // When inheritance is not marked, the flag is ignored and inherited links count too.
        // Permissions without a link fail both scope tests.
        if ((marks_inheritance && perm.inherited) || perm.expiration.empty() ||
            !(is_link_of_scope(perm, "anonymous") || is_link_of_scope(perm, "organization"))) {
            continue;
        }
        // The drive writes every expiry in the same form (UTC, "Z"), so text order is time order.
        if (!earliest || perm.expiration < *earliest) {
            earliest = perm.expiration;
        }
    }
    return earliest;
}

std::string link_failure_text(const std::exception& e, const std::string& scope,
                              bool personal_drive) {
    // The pointer form of the cast yields null for other exception types, which then fall through
    // to their plain message.
    const auto* refused = dynamic_cast<const graph::Error*>(&e);
    if (refused && refused->status() == 403 && scope == "anonymous" && !personal_drive) {
        return std::string(
                   "Ihre Organisation erlaubt keine Links für „Jeder mit dem Link“. "
                   "Wählen Sie bei den Rechten „Personen in meiner Organisation“ oder "
                   "bitten Sie Ihre IT-Abteilung, solche Links zuzulassen (") +
               e.what() + ")";
    }
    return e.what();
}

}  // namespace parvelo
