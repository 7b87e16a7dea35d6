#include "imaging.h"

#include <vips/vips8>

namespace parvelo::imaging {

void startup(const char* argv0) {
    // libvips loads its optional loaders, the HEIF one among them, as modules here; when a
    // module is missing the formats it reads simply fail to open later.
    if (VIPS_INIT(argv0 ? argv0 : "parvelo") != 0) {
        vips_error_clear();
    }
}

void shutdown() { vips_shutdown(); }

bool heif_available() { return vips_type_find("VipsOperation", "heifload") != 0; }

vips::VImage open_upright(const std::filesystem::path& src) {
    auto image = vips::VImage::new_from_file(src.string().c_str(),
                                             vips::VImage::option()->set("access",
                                                                         VIPS_ACCESS_SEQUENTIAL));
    return image.autorot();
}

}  // namespace parvelo::imaging
