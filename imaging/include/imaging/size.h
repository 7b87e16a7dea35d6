// SPDX-License-Identifier: MIT
#pragma once
// The size of a picture in pixels.

namespace parvelo::imaging {

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

}  // namespace parvelo::imaging
