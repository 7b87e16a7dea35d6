// SPDX-License-Identifier: MIT
#pragma once
// The link rules of the sharing workflows: which link a share gets, for whom and until when.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "graph/drive.h"
#include "workflows/link_choice.h"

namespace parvelo {

// Local time to the second without zone: 2024-03-05T09:05:12.
std::string local_iso_seconds(std::chrono::system_clock::time_point t);

// Whether a permission is a sharing link of the scope, of any type.
bool is_link_of_scope(const graph::Permission& permission, const std::string& scope);

// The item's own first link of the wanted type and scope in its permission listing, whatever its
// expiry. A listing holds the links of the folders above as well: one marked as inherited is
// never taken, and where the drive does not mark inheritance (`marks_inheritance` false: a work
// or school drive) nothing is taken from the listing at all.
std::optional<graph::Permission> own_link(const std::vector<graph::Permission>& permissions,
                                          const std::string& link_type, const std::string& scope,
                                          bool marks_inheritance);

// The item's link of the type and scope: on a personal drive its own one from the listing where
// it has one; otherwise (and always on a work or school drive) asked of the drive, which answers
// with the link of that type and scope it already made for the item, or a new one with the
// expiry. The answer carries the link's permission id.
graph::CreatedLink create_link(graph::Drive& drive, const std::string& item_id,
                               const std::string& link_type,
                               const std::optional<std::string>& expiration_iso,
                               const std::string& scope = "anonymous");

// The earliest expiry among the share folder's own links (anonymous or for the organization);
// none when they have none or there are none. On a drive that does not mark inheritance every
// link of the listing counts, so that what comes of it is never later than the share's own.
std::optional<std::string> share_link_expiry(const std::vector<graph::Permission>& permissions,
                                             bool marks_inheritance);

// The line for a link request that the drive refused: on a work or school drive, a 403 for a
// link for anyone means that the organization does not allow such links.
std::string link_failure_text(const std::exception& e, const std::string& scope,
                              bool personal_drive);

}  // namespace parvelo
