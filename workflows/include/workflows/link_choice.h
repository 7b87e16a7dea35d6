// SPDX-License-Identifier: MIT
#pragma once
// What the window's choices of rights and expiry mean for a link: its type, its scope, its expiry.
#include <chrono>
#include <optional>
#include <string>

namespace parvelo {

// The rights choice: "Nur lesen", "Bearbeiten" (anyone with the link), and on a work or school
// drive also "Personen in meiner Organisation" to view and to edit.
// "edit" for the second and fourth entry, "view" for any other.
std::string link_type_for_index(int rights_index);
// "organization" for the third and fourth entry, "anonymous" for any other.
std::string link_scope_for_index(int rights_index);
// None for the first expiry entry ("Kein"); now (UTC) plus 7 days for the second ("7 Tage") and
// 30 days for any other ("30 Tage"), to the second, with a trailing "Z".
std::optional<std::string> expiration_for_index(int expiry_index,
                                                std::chrono::system_clock::time_point now);

}  // namespace parvelo
