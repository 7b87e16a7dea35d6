#pragma once
// Pieces shared by the PDF and the ZIP export.
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <vips/vips8>

namespace parvelo::exporting::detail {

// Case-folded code-point order of file names, as the sources and archive entries are sorted.
std::u32string sort_key(const std::string& name);
bool name_less(const std::string& a, const std::string& b);
// The name without its extension (see source_photos); every other dot stays.
std::string stem_of(const std::string& name);

struct Size {
    int width = 0;
    int height = 0;
};

// The size within MAX_DIM × MAX_DIM, the aspect ratio kept; never larger than w × h.
Size fit_size(int w, int h);
// Opens a photo by its content, shrunk by the fit rule (Lanczos) and turned upright by its
// EXIF orientation; converted to rgb8 first when asked. Throws vips::VError on failure.
vips::VImage open_fitted(const std::filesystem::path& src, bool rgb8);
// Plain sRGB with three 8-bit bands; any alpha band is dropped, not blended.
vips::VImage to_rgb8(const vips::VImage& image);

struct GFree {
    void operator()(void* p) const { g_free(p); }
};
using GBuffer = std::unique_ptr<unsigned char, GFree>;

// One PDF page image: its size and its pixels as JPEG, which the PDF embeds as it is.
struct PageImage {
    int width = 0;
    int height = 0;
    GBuffer jpeg;
    std::size_t jpeg_size = 0;
    std::optional<std::string> error;
};
// The page image of a photo: fitted, upright, RGB; throws on failure.
PageImage make_page_image(const std::filesystem::path& src);

// The file name as UTF-8 text, for log lines and archive entries.
std::string utf8_name(const std::filesystem::path& p);
// The whole path as UTF-8, the form libvips takes file names in on every platform.
std::string path_to_utf8(const std::filesystem::path& p);
std::filesystem::path path_from_utf8(const std::string& name);
// One line of text from an exception: libvips messages end in newlines and may span several.
std::string error_text(const std::exception& e);

// Workers to use when the caller passes 0.
unsigned default_workers();

// The exports work on several photos at once, each on a thread of its own; libvips would
// otherwise run every photo's pipeline on a full set of its threads as well, and each of those
// keeps buffers a whole row of a photo wide. Restores libvips's setting at the end.
class OneThreadPerPhoto {
  public:
    OneThreadPerPhoto();
    ~OneThreadPerPhoto();
    OneThreadPerPhoto(const OneThreadPerPhoto&) = delete;
    OneThreadPerPhoto& operator=(const OneThreadPerPhoto&) = delete;

  private:
    int saved_;
};

// Hands memory freed by the worker threads back to the system (glibc keeps it per thread
// otherwise), so the peak stays that of the photos in flight, not of the whole run.
void return_free_memory();

// A file name with a random suffix that does not exist yet, created empty with O_EXCL; the
// rename over the final name happens only after the content was written in full.
std::filesystem::path create_unique_file(const std::filesystem::path& folder,
                                         const std::string& prefix);

// Removes the file it names when it goes out of scope, unless released.
class FileRemover {
  public:
    explicit FileRemover(std::filesystem::path p) : path_(std::move(p)) {}
    ~FileRemover();
    FileRemover(const FileRemover&) = delete;
    FileRemover& operator=(const FileRemover&) = delete;
    void release() { path_.clear(); }

  private:
    std::filesystem::path path_;
};

}  // namespace parvelo::exporting::detail
