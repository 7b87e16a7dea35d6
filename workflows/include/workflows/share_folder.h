// SPDX-License-Identifier: MIT
#pragma once
// Assembling a new share folder: hard links to the chosen photos and their WebP previews.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/progress.h"
#include "workflows/log.h"

namespace parvelo {

// The text with leading and trailing Unicode white space removed (the no-break space included).
std::string trim_unicode_space(const std::string& utf8);
// A text that stands as one folder name on every platform and drive: characters that Windows
// refuses in a name (\ / : * ? " < > | and control characters) and those that work and school
// drives refuse to sync (# %) become "_", trailing dots and blanks go.
std::string safe_name_part(const std::string& utf8);
// 20240305_090407_012345 for 5 March 2024, 09:04:07.012345 local time.
std::string folder_timestamp(std::chrono::system_clock::time_point t);
// "{customer}_{stamp}", or "Freigabe_{stamp}" when the customer text is empty.
std::string share_folder_name(const std::string& customer, const std::string& stamp);

struct AssembleInput {
    std::filesystem::path base_share;
    std::vector<std::filesystem::path> photos;
    std::string customer;  // as typed
    std::chrono::system_clock::time_point started;
    // Counts the previews; may be null.
    Progress* progress = nullptr;
};

// Creates the share folder, links every photo into it and renders the previews of the photos
// that are in it, writing the action's log lines; the line that counts the links names the
// photos that could not be linked, and why. Returns the share folder, or none when it could not
// be created.
// Cancelled from the progress's tick() leaves the folder with the previews made so far.
std::optional<std::filesystem::path> assemble_share_folder(const AssembleInput& in, const Log& log);

// Deletes what exports and previews cut short by a crash left behind (files::remove_leftovers)
// in every share folder directly under the share area and in its "preview" folder, nothing
// deeper; nothing for a share area that is no absolute path (no OneDrive folder). Logs one line
// when it deleted something; never fails. Returns how many it deleted.
std::size_t remove_share_area_leftovers(const std::filesystem::path& base_share,
                                        const Log& log) noexcept;

}  // namespace parvelo
