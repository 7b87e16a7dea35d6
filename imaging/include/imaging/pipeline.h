// SPDX-License-Identifier: MIT
#pragma once
// The steps every picture of the program is made with, one function each (libvips, no Qt): a
// preview, a page image of the PDF and a compact copy of the ZIP are each a chain of them.
#include <vips/vips8>

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/ordered.h"
#include "imaging/size.h"

namespace parvelo::imaging {

// How a fit rounds the sides it scales.
enum class Rounding {
    // Both sides times the scale, cut toward zero; a side that comes out as 0 leaves no picture.
    down,
    // The longer side becomes the box exactly, the shorter one is rounded to the nearest pixel,
    // at least 1.
    nearest,
};

// A picture is shrunk to fit a square of box × box pixels, its aspect ratio kept; it is never
// enlarged.
struct Fit {
    int box = 0;
    Rounding rounding = Rounding::down;
};

// The size a picture of `size` gets from the fit; none when a side would be 0.
std::optional<Size> fitted_size(Size size, const Fit& fit);

// What becomes of a photo whose file ends before its last row: a picture whose missing rows are
// grey, or a failure.
enum class Truncated { accept, fail };

// A photo opened for one pass from top to bottom, not yet decoded.
struct Photo {
    vips::VImage image;   // as stored, decoded at a shrink that still covers `fitted`
    int orientation = 1;  // the EXIF orientation, 1 to 8 (1 when missing or out of range)
    Size stored;          // the size of the photo in its file
    Size fitted;          // the size after the fit, upright
    // `fitted` as the photo is stored: the size to resize `image` to before it is turned.
    Size fitted_as_stored() const;
};

// Opens src by its content for a picture of `fit`. A JPEG is decoded at a half, a quarter or an
// eighth of its size straight away when that still covers the fit: far less work and memory for
// large photos. `threads` is the number of libvips threads the picture is computed with (0:
// libvips's default). Throws std::runtime_error, "Foto kann nicht gelesen werden: …" when the
// file is no readable picture, "Foto ist zu schmal …" when the fit leaves no picture.
Photo open_photo(const std::filesystem::path& src, const Fit& fit, Truncated truncated,
                 int threads = 0);

// Who computes a resize. The program's own reduce gives the same bytes as libvips 8.14's, faster,
// and is used only where that is proven (own_reduce_applies); libvips's resize everywhere else.
enum class ResizeMethod {
    automatic,  // the own reduce where it applies, otherwise libvips's
    libvips,    // libvips's resize in any case
};

// Whether the own reduce gives the linked libvips's pixels: libvips 8.14 (`major`.`minor`) with
// its vector code on (orc, whose 16-bit sums the vertical step copies) and a processor with AVX2.
bool own_reduce_applies(int major, int minor, bool vector, bool avx2);

// The picture resized to exactly `size` with Lanczos 3. Alpha is premultiplied meanwhile, so that
// the colour of transparent pixels does not bleed into their neighbours.
vips::VImage resize_to(const vips::VImage& image, Size size,
                       ResizeMethod method = ResizeMethod::automatic);
// The picture turned and mirrored as `orientation` says, so that it stands upright; held in
// memory where the turn needs rows out of order.
vips::VImage upright(const vips::VImage& image, int orientation);

// Opens a photo by its content with its EXIF orientation applied, all eight values. The image
// is read once from top to bottom; a photo that must be turned is decoded into memory first.
// Throws std::runtime_error on failure.
vips::VImage open_upright(const std::filesystem::path& src);

// Plain sRGB with three 8-bit bands; an alpha band is dropped, not blended.
vips::VImage to_rgb8(const vips::VImage& image);
// Without what the camera recorded (EXIF, XMP and IPTC: GPS position, camera data); the colour
// profile stays, so that the colours remain right.
vips::VImage without_private_metadata(const vips::VImage& image);

struct GFree {
    void operator()(void* p) const { g_free(p); }
};

// A picture encoded in memory; encoding computes it, so a photo whose pixels cannot be decoded
// fails here with "Foto ist beschädigt oder unvollständig: …".
struct Encoded {
    std::unique_ptr<unsigned char, GFree> bytes;
    std::size_t size = 0;
};
struct JpegOptions {
    int quality = 80;
    bool progressive = false;
    bool strip = false;  // no metadata at all, not even the colour profile
};
// Plain baseline data with libjpeg's standard Huffman tables, chroma subsampled 4:2:0: libjpeg
// holds only some rows of the picture while it is computed.
Encoded encode_baseline_jpeg(const vips::VImage& image, const JpegOptions& options);
// The same JPEG with Huffman tables optimized for it, and in progressive scans when asked,
// rewritten by libjpeg from its coefficients without decoding the pixels: the same bytes as if
// the picture had been encoded with those settings straight away, where libjpeg would have held
// every coefficient (jpeg_rewrite_memory) for as long as the picture was computed. Here they are
// held for a few milliseconds. The markers (JFIF, EXIF, colour profile) stay. Throws
// std::runtime_error when libjpeg refuses the data.
Encoded optimize_jpeg(const Encoded& baseline, bool progressive);
std::size_t jpeg_rewrite_memory(Size size);
// Both at once.
Encoded encode_jpeg(const vips::VImage& image, const JpegOptions& options);
// The best zlib level with adaptive row filters, in the picture's own pixel format.
Encoded encode_png(const vips::VImage& image);
// Lossy.
Encoded encode_webp(const vips::VImage& image, int quality, int effort);

// Writes the bytes to `file`, replacing it; throws std::system_error naming the file.
void write_file(const std::filesystem::path& file, const Encoded& encoded);

// libvips keeps one error text for the whole process, so a photo that fails while others are
// made beside it may carry their texts too. Photos run beside each other through run(); one
// that fails is made again alone, so that its failure carries its own text.
class OwnErrors {
  public:
    template <class Fn>
    auto run(Fn&& fn) -> decltype(fn()) {
        try {
            const Shared hold(*this);
            return fn();
        } catch (...) {
        }
        const Alone hold(*this);
        vips_error_clear();
        try {
            return fn();
        } catch (...) {
            vips_error_clear();
            throw;
        }
    }

  private:
    struct Shared {
        explicit Shared(OwnErrors& g);
        ~Shared();
        OwnErrors& gate;
    };
    struct Alone {
        explicit Alone(OwnErrors& g);
        ~Alone();
        OwnErrors& gate;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    int beside_ = 0;         // photos running through run() beside each other
    int alone_waiting_ = 0;  // failed photos waiting to be made again alone
    bool alone_ = false;
};

// The cores this process may run on (its CPU affinity, as taskset sets it).
unsigned usable_cores();

// The photos of one run that are made at once, several threads each making one: the memory they
// share, the libvips threads each gets, and a way to cut them all short from another thread.
class Batch {
  public:
    // For `count` photos that may hold `memory` bytes between them while they are computed
    // (see memory_while_computed).
    Batch(std::size_t count, std::size_t memory);
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // libvips threads for photo i: one while more photos than cores are left, so that every
    // core makes a photo of its own; the last photos get the cores that the finished ones free.
    int threads_for(std::size_t i) const;

    // A photo's place among those being made: its share of the memory, taken when it enters
    // (waiting until it fits), and the watch through which interrupt() reaches its computation.
    class Place {
      public:
        // No batch: nothing to share.
        Place(Batch* batch, const Photo& photo, std::size_t bytes);
        ~Place();
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;

      private:
        Batch* batch_;
        MemoryBudget::Share share_;
        vips::VImage image_;
    };
    // The computations in flight fail soon after, every later one at once, and every wait for
    // memory ends with an exception.
    void interrupt();

  private:
    friend Encoded optimize_jpeg(Batch*, const Encoded&, Size, bool);
    std::size_t count_;
    unsigned cores_;
    MemoryBudget photos_;
    MemoryBudget encoders_;
    std::mutex mutex_;
    std::multiset<VipsImage*> watched_;
    bool interrupted_ = false;
};

// The memory a photo holds while it is computed, as far as the program can tell beforehand:
// libvips's rows of it, the whole picture where its decoder or its turn needs one, and, when
// `whole_output`, the finished picture in memory (as the WebP encoder takes it).
std::size_t memory_while_computed(const Photo& photo, bool whole_output);

// A photo being made in a batch: opened as open_photo opens it, with the libvips threads the
// batch gives photo `index`, and in its place in the batch (its memory, the interrupt) for as
// long as it lives. Without a batch it is just the photo.
struct BatchPhoto {
    BatchPhoto(Batch* batch, std::size_t index, const std::filesystem::path& src, const Fit& fit,
               Truncated truncated, bool whole_output);
    Photo photo;
    Batch::Place place;
};

// optimize_jpeg of a picture of `size`, within the batch's memory for whole pictures (waiting
// until it fits); without a batch at once. Best called once the photo's BatchPhoto is gone.
Encoded optimize_jpeg(Batch* batch, const Encoded& baseline, Size size, bool progressive);

}  // namespace parvelo::imaging
