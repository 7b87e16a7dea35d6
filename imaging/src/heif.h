// SPDX-License-Identifier: MIT
#pragma once
#include <vips/vips8>

#include <filesystem>
#include <optional>

namespace parvelo::imaging::detail {

// A HEIF photo that libvips itself cannot decode, decoded by libheif (heif_libheif.cpp, on
// Windows, whose libvips reads AV1 only); none when src is no such photo, and libvips opens it
// instead. The picture comes upright: libheif applies the file's rotation and mirroring itself,
// so it carries no EXIF orientation. Throws vips::VError when libheif fails on a photo it should
// read. Where libvips decodes HEIF itself (heif_vips.cpp) it is always none.
std::optional<vips::VImage> open_heif(const std::filesystem::path& src);

}  // namespace parvelo::imaging::detail
