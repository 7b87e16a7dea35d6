// SPDX-License-Identifier: MIT
#pragma once
// The picture that stands for a recorded share in the share list.
#include <filesystem>
#include <optional>
#include <string>

namespace parvelo {

// The first preview by name in the "preview" folder of the share recorded at drive path
// rel_path, found as the exports find the share's local folder; none when that folder is
// missing or lies outside the share area, or holds no preview.
std::optional<std::filesystem::path> first_preview(const std::filesystem::path& onedrive,
                                                   const std::string& rel_path);

}  // namespace parvelo
