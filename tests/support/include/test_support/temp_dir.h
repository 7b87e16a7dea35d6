// SPDX-License-Identifier: MIT
#pragma once
// A fresh, private folder of the test's own under the system's temporary folder, removed with
// all its content when the test is done; the file layer's temporary folder with two shortcuts.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"

namespace parvelo::test_support {

class TempDir : public files::TempFolder {
  public:
    explicit TempDir(const std::string& prefix = "parvelo-test-") : TempFolder(prefix) {}

    std::filesystem::path operator/(const std::filesystem::path& p) const { return path() / p; }

    // Writes a file below the folder, with its parent folders, and returns its path.
    std::filesystem::path write(const std::filesystem::path& name, const std::string& text) const;
};

// The whole content of a file, as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& file);

// The names in a folder as UTF-8, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);

// Makes a symbolic link to a file or a folder. Windows makes them only for users with a
// privilege that few have, and Wine makes none (its CreateSymbolicLinkW says yes and makes
// nothing): there it gives false, checked by looking for the link, and the test goes on without
// it. Elsewhere a failure throws.
bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

// Makes `link` a link to the folder `target` as a user can without any privilege: a junction on
// Windows (what "mklink /J" makes), a symbolic link elsewhere. False, with the system's reason in
// `why`, where the file system makes none (Wine 8 refuses every reparse point); elsewhere a
// failure throws.
bool make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link,
                      std::string& why);

// How many names the file has. std::filesystem says 1 on Windows (mingw's C runtime), whatever
// the file system knows.
std::uintmax_t hard_link_count(const std::filesystem::path& file);

// Umlauts, and names that no single Windows code page holds; a detour through the ANSI code
// page turns them into question marks.
inline const std::vector<std::string> NAMES_BEYOND_ONE_CODE_PAGE = {
    "Grüße Äpfel", "Ωμέγα φωτογραφίες", "写真 アルバム", "Bilder 📷"};

}  // namespace parvelo::test_support
