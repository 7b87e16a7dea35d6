// SPDX-License-Identifier: MIT
#pragma once
// Assembling a new share folder: hard links to the chosen photos (or copies of them) and their
// WebP previews.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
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

// The longest name that a folder may have on every file system the program runs on: 255 bytes
// on Linux, 255 UTF-16 units on Windows.
inline constexpr std::size_t LONGEST_NAME = 255;
// How many UTF-8 bytes of customer text a share folder in `base_share` can take: its name must
// fit LONGEST_NAME with "_" and the time stamp, and its path, with room for the photos and
// previews in it, the system's longest path (files::longest_path). Counted in UTF-8 bytes,
// which are never fewer than UTF-16 units, so the bound holds on Windows too.
std::size_t customer_text_limit(const std::filesystem::path& base_share);
// The text cut after the last whole character that fits in `limit` bytes.
std::string cut_to_bytes(const std::string& utf8, std::size_t limit);
// Why `folder` could not be made, in the user's words ("der Name ist zu lang"), or empty text
// where the error says nothing the user could act on. A name or path over the limits counts as
// too long whatever the error, since systems report it in different ways (Windows as "path not
// found").
std::string folder_failure_reason(const std::error_code& ec, const std::filesystem::path& folder);

struct AssembleInput {
    std::filesystem::path base_share;
    std::vector<std::filesystem::path> photos;
    std::string customer;  // as typed
    // Copies instead of hard links, so that whoever may edit the share cannot change the
    // originals (files::copy_file_cheaply: the file system's clone where it has one).
    bool copies = false;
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
