// SPDX-License-Identifier: MIT
#pragma once
// The small pictures of the window's lists: of a chosen photo, and of a share's first preview.
#include <filesystem>

#include "imaging/thumbnail.h"

namespace parvelo {

// The photo, upright, shrunk to fit side × side (imaging::make_thumbnail); throws
// std::runtime_error when it cannot be read. Safe on any thread.
imaging::Thumbnail list_thumbnail(const std::filesystem::path& photo, int side);

}  // namespace parvelo
