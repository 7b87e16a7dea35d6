// SPDX-License-Identifier: MIT
// Writes the image pipeline's seed photos into the folder given as the argument: a few tiny
// photos of every supported format, with and without alpha, EXIF orientations and one wider than
// both size limits. Run by hand when the seeds are to change; the fuzz runs use the committed ones.
#include <vips/vips8>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using vips::VImage;

// A colour gradient of width × height with `bands` bands (4: with a soft alpha).
VImage gradient(int width, int height, int bands) {
    const VImage x = VImage::xyz(width, height)[0];
    const VImage y = VImage::xyz(width, height)[1];
    std::vector<VImage> channels = {x * (255.0 / width), y * (255.0 / height),
                                    (x + y) * (127.0 / (width + height)) + 64};
    if (bands == 4) {
        channels.push_back(x * (200.0 / width) + 55);
    }
    return VImage::bandjoin(channels)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

VImage oriented(VImage image, int orientation) {
    image = image.copy();
    image.set(VIPS_META_ORIENTATION, orientation);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || VIPS_INIT(argv[0]) != 0) {
        std::fprintf(stderr, "usage: image_seeds FOLDER\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    try {
        oriented(gradient(64, 48, 3), 6)
            .jpegsave((dir + "rotated.jpg").c_str(), VImage::option()->set("Q", 60));
        gradient(2100, 24, 3)
            .jpegsave((dir + "wide.jpg").c_str(),
                      VImage::option()->set("Q", 20)->set("interlace", true));
        gradient(32, 24, 4).pngsave((dir + "alpha.png").c_str());
        (gradient(24, 24, 3)[0] * 257)
            .cast(VIPS_FORMAT_USHORT)
            .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_GREY16))
            .pngsave((dir + "grey16.png").c_str());
        gradient(40, 30, 3).webpsave((dir + "photo.webp").c_str(), VImage::option()->set("Q", 50));
        gradient(20, 16, 4).webpsave((dir + "alpha.webp").c_str(),
                                     VImage::option()->set("lossless", true));
        oriented(gradient(32, 24, 3), 8)
            .tiffsave((dir + "rotated.tif").c_str(),
                      VImage::option()->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE));
        gradient(64, 48, 3).heifsave(
            (dir + "photo.heic").c_str(),
            VImage::option()->set("Q", 30)->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_HEVC));
    } catch (const vips::VError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
