// SPDX-License-Identifier: MIT
#pragma once
// Local paths and drive paths of the share area. Strings are UTF-8; paths are converted only at
// the edges, never through a narrow code page.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/file_names.h"
#include "base/utf8.h"

namespace parvelo {

// Absolute, with links resolved and "." and ".." removed; a missing tail is appended normalised.
std::filesystem::path canonical_path(const std::filesystem::path& p);
// True when `inner` has all components of `outer` as its leading components (both canonical).
bool is_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

class PathError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The share area as the drive addresses it.
inline constexpr const char* SHARE_AREA_DRIVE_PATH = "/Bilder/Share";

// The drive path ("/Bilder/Share/K_1") of a local path inside the OneDrive root.
std::string to_rel(const std::filesystem::path& onedrive, const std::filesystem::path& local_path);
// The one drive path that a request for a recorded share may address: exactly one folder
// directly under the share area, split as ensure_rel_under_share splits (so "\Bilder\Share\K"
// gives "/Bilder/Share/K"). Throws PathError "Leerer Pfad" or "Ungültiger Freigabe-Pfad:
// {rel_path}" otherwise.
std::string share_folder_drive_path(const std::string& rel_path);
// Whether a drive path as the drive writes it ("/Bilder/Share/K_1") names one folder directly
// under the share area.
bool is_share_folder_path(const std::string& drive_path);
// The canonical local folder of a recorded share's drive path, checked to lie inside the share
// area and to exist; throws PathError with the user-facing message otherwise.
std::filesystem::path ensure_rel_under_share(const std::filesystem::path& onedrive,
                                             const std::string& rel_path);

// The names (UTF-8, sorted) of the folders directly under the share area of `onedrive` that no
// recorded drive path names: left by a create action that ended before its record, or made by
// hand. Recorded paths are taken in every writing that share_folder_drive_path accepts, and
// compared with each folder's to_rel form as this platform's file systems tell names apart.
// Files, and folders that lead out of the root, are not share folders. A share area that cannot
// be listed gives none.
std::vector<std::string> unrecorded_share_folders(const std::filesystem::path& onedrive,
                                                  const std::vector<std::string>& recorded_paths);
// The start-up's one line about them: their number and the first three names.
std::string unrecorded_share_folders_line(const std::vector<std::string>& names);

// The chosen files that lie inside the root (is_inside) and carry a supported extension, as
// canonical paths in the order given, each photo once: a file dialog may return one twice (Wine's
// does when its name is typed twice), and a share holds a photo once, not again as "x (2).jpg".
std::vector<std::filesystem::path> photos_in_root(const std::filesystem::path& onedrive,
                                                  const std::vector<std::filesystem::path>& files);

}  // namespace parvelo
