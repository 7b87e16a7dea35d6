// SPDX-License-Identifier: MIT
#pragma once
// Photos dropped onto the photo list from the file manager.
#include <filesystem>
#include <vector>

namespace parvelo {

// The photos that a drop adds to a list holding `listed` (canonical paths): each dropped file,
// and for each dropped folder the files directly inside it in the order of their names, taken
// by the picker's rules (photos_in_root). A photo is added once: neither one the list holds
// already nor a second drop of the same photo counts. Whatever does not exist is left out.
std::vector<std::filesystem::path> dropped_photos(const std::filesystem::path& onedrive,
                                                  const std::vector<std::filesystem::path>& dropped,
                                                  const std::vector<std::filesystem::path>& listed);

}  // namespace parvelo
