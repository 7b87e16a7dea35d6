// SPDX-License-Identifier: MIT
// libvips's own HEIF loader decodes every HEIF photo here.
#include "heif.h"

namespace parvelo::imaging::detail {

std::optional<vips::VImage> open_heif(const std::filesystem::path&) {
    return std::nullopt;
}

}  // namespace parvelo::imaging::detail
