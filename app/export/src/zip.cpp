// "Bilder.zip": compact copies made in a private temporary folder, then archived with Deflate.
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/file_names.h"
#include "base/ordered.h"
#include "base/utf8.h"
#include "export/detail.h"
#include "export/export.h"

namespace fs = std::filesystem;

namespace parvelo::exporting {

namespace {

// The temporary folder of one export; mkdtemp makes it 0700, so only this user can read it.
class TempFolder {
  public:
    TempFolder() {
        auto pattern = (fs::temp_directory_path() / "pvo_zip_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(),
                                    "Temporärer Ordner kann nicht angelegt werden");
        }
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Metadata that would travel with the mail but is no use there (GPS position, camera data);
// the colour profile stays so colours remain right.
vips::VImage without_private_metadata(const vips::VImage& image) {
    auto out = image.copy();
    for (const char* field : {"exif-data", "xmp-data", "iptc-data"}) {
        if (out.get_typeof(field) != 0) {
            out.remove(field);
        }
    }
    return out;
}

struct ZipDiscard {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

std::string zip_error_text(zip_t* z) {
    return zip_strerror(z);
}

void write_archive(const fs::path& target, const fs::path& folder) {
    std::vector<std::pair<std::string, fs::path>> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files.emplace_back(detail::utf8_name(entry.path()), entry.path());
        }
    }
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return detail::name_less(a.first, b.first); });

    // libzip writes the archive to a temporary file beside the target at zip_close and
    // renames it over the target only when everything was written; an existing archive stays
    // as it is until then, and a failed write leaves nothing half-done behind.
    int error = 0;
    ZipPtr archive(zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!archive) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        const std::string text = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        throw std::runtime_error(detail::utf8_name(target) +
                                 " kann nicht geschrieben werden: " + text);
    }
    for (const auto& [name, path] : files) {
        zip_source_t* source = zip_source_file(archive.get(), path.c_str(), 0, -1);
        if (source == nullptr) {
            throw std::runtime_error(name + ": " + zip_error_text(archive.get()));
        }
        const zip_int64_t index =
            zip_file_add(archive.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            throw std::runtime_error(name + ": " + zip_error_text(archive.get()));
        }
        if (zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index),
                                     ZIP_CM_DEFLATE, 0) != 0) {
            throw std::runtime_error(name + ": " + zip_error_text(archive.get()));
        }
    }
    if (zip_close(archive.get()) != 0) {
        throw std::runtime_error(detail::utf8_name(target) + " kann nicht geschrieben werden: " +
                                 zip_error_text(archive.get()));
    }
    (void)archive.release();  // zip_close freed it
}

}  // namespace

fs::path compress_to(const fs::path& src, const fs::path& dst) {
    const auto image = detail::open_fitted(src, false);
    fs::path out = dst;
    const bool alpha = image.has_alpha();
    out += alpha ? ".png" : ".jpg";
    const auto encoded = without_private_metadata(alpha ? image : detail::to_rgb8(image));
    // A failed write must not leave a partial copy behind to be archived.
    detail::FileRemover partial(out);
    if (alpha) {
        // Kept in its pixel format (RGBA, LA, 16 bits); "optimize": the best zlib level with
        // adaptive row filters.
        encoded.pngsave(detail::path_to_utf8(out).c_str(),
                        vips::VImage::option()
                            ->set("compression", 9)
                            ->set("filter", VIPS_FOREIGN_PNG_FILTER_ALL));
    } else {
        encoded.jpegsave(detail::path_to_utf8(out).c_str(),
                         vips::VImage::option()
                             ->set("Q", JPEG_QUALITY)
                             ->set("optimize_coding", true)
                             ->set("interlace", true)
                             ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON));
    }
    partial.release();
    return out;
}

std::optional<fs::path> export_zip(const fs::path& folder, const Log& log, unsigned workers) {
    if (workers == 0) {
        workers = detail::default_workers();
    }
    const detail::OneThreadPerPhoto threads;
    const TempFolder temp;
    const auto sources = source_photos(folder);

    // Copies are made in parallel under numbered names in a sub-folder, then renamed to their
    // final names in source order, so naming and collisions come out as one after another.
    const fs::path work = temp.path() / "work";
    fs::create_directory(work);
    struct Made {
        fs::path path;
        std::optional<std::string> error;
    };
    const auto attempt = [&](std::size_t i) {
        try {
            return Made{compress_to(sources[i], work / std::to_string(i)), std::nullopt};
        } catch (const std::exception& e) {
            return Made{{}, detail::error_text(e)};
        }
    };
    std::set<std::u32string> taken;
    std::size_t count = 0;
    run_ordered<Made>(
        sources.size(), workers, 4 * std::size_t{workers}, attempt,
        [&](std::size_t i, Made&& made) {
            const auto name = detail::utf8_name(sources[i]);
            if (made.error && workers > 1) {
                // libvips keeps one error text for the whole process, so a photo that failed
                // beside others may carry their text too; redone here, the text is its own.
                vips_error_clear();
                made = attempt(i);
            }
            if (made.error) {
                vips_error_clear();
                log("Übersprungen: " + name + " (" + *made.error + ")");
                return;
            }
            // Names are compared case-folded, since the archive is unpacked on
            // case-insensitive disks too.
            const auto final_name = free_name(
                detail::stem_of(name), made.path.extension().string(),
                [&](const std::string& n) { return taken.count(detail::sort_key(n)) != 0; });
            taken.insert(detail::sort_key(final_name));
            std::error_code ec;
            fs::rename(made.path, temp.path() / detail::path_from_utf8(final_name), ec);
            if (ec) {
                taken.erase(detail::sort_key(final_name));
                log("Übersprungen: " + name + " (" + ec.message() + ")");
                fs::remove(made.path, ec);
                return;
            }
            ++count;
            detail::return_free_memory();
        });
    fs::remove(work);

    if (count == 0) {
        log("Keine Bilder für ZIP gefunden.");
        return std::nullopt;
    }
    const auto target = folder / "Bilder.zip";
    write_archive(target, temp.path());
    return target;
}

}  // namespace parvelo::exporting
