#pragma once
// Local paths and drive paths of the share area. Strings are UTF-8; paths are converted only at
// the edges, never through a narrow code page.
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace parvelo {

namespace fs = std::filesystem;

inline const std::vector<std::string> SUPPORTED = {".jpg",  ".jpeg", ".png",  ".heic",
                                                   ".heif", ".tif",  ".tiff", ".webp"};

std::string to_utf8(const fs::path& p);
fs::path from_utf8(const std::string& s);

// The extension of a file name from its last "." on, lowered; empty when the "." is the first or
// the last character of the name or when there is none.
std::string extension_of(const fs::path& name);
// The name without its last extension (IMG_0001.JPG gives IMG_0001, a.b.jpg gives a.b).
std::string stem_of(const fs::path& name);
bool has_supported_extension(const fs::path& name);

// "{stem}{ext}", then "{stem} (2){ext}", "{stem} (3){ext}", …: the first name not `taken`.
std::string free_name(const std::string& stem, const std::string& ext,
                      const std::function<bool(const std::string&)>& taken);
// A file name as this platform's file systems tell names apart: as it is on POSIX, without
// regard to letter case on Windows.
fs::path::string_type name_key(const fs::path& name);

// Absolute, with links resolved and "." and ".." removed; a missing tail is appended normalised.
fs::path canonical_path(const fs::path& p);
// True when `inner` has all components of `outer` as its leading components (both canonical).
bool is_inside(const fs::path& inner, const fs::path& outer);

class PathError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The drive path ("/Bilder/Share/K_1") of a local path inside the OneDrive root.
std::string to_rel(const fs::path& onedrive, const fs::path& local_path);
// The canonical local folder of a recorded share's drive path, checked to lie inside the share
// area and to exist; throws PathError with the user-facing message otherwise.
fs::path ensure_rel_under_share(const fs::path& onedrive, const std::string& rel_path);

// Deletes a file or folder with all its content, going on past every error: whatever cannot be
// deleted stays on the disk. Links are removed, never followed.
void remove_tree_ignoring_errors(const fs::path& p);

// The chosen files that lie inside the root and carry a supported extension, as canonical paths
// in the order given.
std::vector<fs::path> photos_in_root(const fs::path& onedrive, const std::vector<fs::path>& files);

}  // namespace parvelo
