// SPDX-License-Identifier: MIT
#include "workflows/thumbnails.h"

namespace parvelo {

// Passes photo and side unchanged to imaging::make_thumbnail() and returns its result.
imaging::Thumbnail list_thumbnail(const std::filesystem::path& photo, int side) {
    return imaging::make_thumbnail(photo, side);
}

}  // namespace parvelo
