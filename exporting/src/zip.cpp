// SPDX-License-Identifier: MIT
// "Bilder.zip": compact copies made in a private temporary folder, then archived with Deflate.
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/file_names.h"
#include "base/files.h"
#include "base/ordered.h"
#include "base/system_text.h"
#include "base/text.h"
#include "base/utf8.h"
#include "deflated.h"
#include "exporting/detail.h"
#include "exporting/export.h"

namespace fs = std::filesystem;

namespace parvelo::exporting {

namespace {

struct ZipDiscard {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

[[noreturn]] void archive_failed(const fs::path& target, const std::string& detail) {
    throw std::runtime_error(detail::utf8_name(target) + " kann nicht geschrieben werden (" +
                             detail + ")");
}

// The archive of every regular file in `folder` as `staged`, each entry given as deflated ahead;
// cut short, leaving no archive behind, once `stop` is set. Failures name the `target`.
void write_archive(const fs::path& staged, const fs::path& target, const fs::path& folder,
                   const std::map<std::string, DeflatedEntry>& deflated,
                   const std::atomic<bool>& stop) {
    std::vector<std::pair<std::string, fs::path>> files;
    std::error_code ec;
    for (const files::FolderEntry& entry : files::list_folder(folder, ec)) {
        std::error_code type_ec;
        if (fs::is_regular_file(entry.path, type_ec)) {
            files.emplace_back(detail::utf8_name(entry.path), entry.path);
        }
    }
    if (ec) {
        archive_failed(target, system_text(ec));
    }
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return detail::name_less(a.first, b.first); });

    // libzip takes UTF-8 file names, on Windows too. It writes the archive to a temporary file
    // beside `staged` at zip_close and renames it to `staged` only when everything was written,
    // so a failed write leaves nothing half-done behind.
    int error = 0;
    ZipPtr archive(zip_open(to_utf8(staged).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!archive) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        const std::string text = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        archive_failed(target, text);
    }
    for (const auto& [name, path] : files) {
        // Every copy was deflated by the worker that made it; zip_close then only copies it.
        const auto entry = deflated.find(name);
        zip_source_t* source = entry != deflated.end()
                                   ? deflated_source(archive.get(), entry->second)
                                   : zip_source_file(archive.get(), to_utf8(path).c_str(), 0, -1);
        if (source == nullptr) {
            archive_failed(target, name + ": " + zip_strerror(archive.get()));
        }
        const zip_int64_t index =
            zip_file_add(archive.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            archive_failed(target, name + ": " + zip_strerror(archive.get()));
        }
        // A plain file that its owner may change and others read, as the copies were made.
        constexpr zip_uint32_t REGULAR_RW_R_R = 0100644;
        if (zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index),
                                     ZIP_CM_DEFLATE, 0) != 0 ||
            zip_file_set_external_attributes(archive.get(), static_cast<zip_uint64_t>(index), 0,
                                             ZIP_OPSYS_UNIX, REGULAR_RW_R_R << 16) != 0) {
            archive_failed(target, name + ": " + zip_strerror(archive.get()));
        }
    }
    zip_register_cancel_callback_with_state(
        archive.get(),
        [](zip_t*, void* flag) {
            return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
        },
        nullptr, const_cast<std::atomic<bool>*>(&stop));
    if (zip_close(archive.get()) != 0) {
        archive_failed(target, zip_strerror(archive.get()));
    }
    (void)archive.release();  // zip_close freed it
}

struct Copy {
    fs::path path;
    DeflatedEntry deflated;
    std::optional<std::string> error;
};

}  // namespace

fs::path compress_to(const fs::path& src, const fs::path& dst, imaging::Batch* batch,
                     std::size_t index) {
    bool alpha = false;
    imaging::Encoded bytes;
    imaging::Size size;
    {
        const imaging::BatchPhoto in(batch, index, src, detail::EXPORT_FIT,
                                     imaging::Truncated::fail, false);
        const auto& photo = in.photo;
        const auto image = imaging::upright(
            imaging::resize_to(photo.image, photo.fitted_as_stored()), photo.orientation);
        alpha = image.has_alpha();
        size = {image.width(), image.height()};
        // Kept in its pixel format (RGBA, LA, 16 bits) with alpha; otherwise plain RGB.
        const auto encoded =
            imaging::without_private_metadata(alpha ? image : imaging::to_rgb8(image));
        bytes = alpha ? imaging::encode_png(encoded)
                      : imaging::encode_baseline_jpeg(encoded, {.quality = JPEG_QUALITY});
    }
    if (!alpha) {
        // The photo's rows are given back before its JPEG is rewritten.
        bytes = imaging::optimize_jpeg(batch, bytes, size, true);
    }
    fs::path out = dst;
    out += alpha ? ".png" : ".jpg";
    try {
        imaging::write_file(out, bytes);
    } catch (const std::exception& e) {
        // A partial copy must not be archived.
        std::error_code ignored;
        fs::remove(out, ignored);
        throw std::runtime_error("Kopie kann nicht geschrieben werden: " + one_line(e));
    }
    return out;
}

ExportResult export_zip(const fs::path& folder, const Log& log, const imaging::RunOptions& run,
                        const CompactCopy& compact_copy) {
    const unsigned workers = run.workers == 0 ? detail::default_workers() : run.workers;
    const auto sources = source_photos(folder);
    const files::TempFolder temp("pvo_zip_");
    const auto target = folder / "Bilder.zip";
    // What an export cut short by a crash left in the folder goes first.
    files::remove_leftovers(folder);
    // libzip writes the archive under a name of its own beside the target; it takes the
    // target's place only once the run is over, so a cancelled export never replaces an earlier
    // Bilder.zip, and one that stops early leaves nothing behind.
    const fs::path staged = files::temp_name_beside(target);
    struct Discard {
        const fs::path& file;
        bool kept = false;
        ~Discard() {
            if (!kept) {
                std::error_code ignored;
                fs::remove(file, ignored);
            }
        }
    } discard{staged};

    // Copies are made in parallel under numbered names in a sub-folder, then renamed to their
    // final names in source order, so naming and collisions come out as one after another.
    const fs::path work = temp.path() / "work";
    fs::create_directory(work);
    imaging::OwnErrors gate;
    imaging::Batch batch(sources.size(), detail::EXPORT_MEMORY);
    detail::FreeMemory free_memory;
    std::set<std::u32string> taken;
    std::map<std::string, DeflatedEntry> deflated;  // by entry name
    std::atomic<bool> stopping{false};
    std::size_t count = 0;
    ExportResult result;

    OrderedSteps<Copy> steps;
    steps.make = [&](std::size_t i) {
        Copy made;
        try {
            made.path = gate.run([&] {
                const auto dst = work / std::to_string(i);
                return compact_copy ? compact_copy(sources[i], dst, &batch, i)
                                    : compress_to(sources[i], dst, &batch, i);
            });
            made.deflated = deflate_file(made.path, work / (std::to_string(i) + ".deflate"));
        } catch (const std::exception& e) {
            made.error = one_line(e);
        }
        return made;
    };
    steps.write = [&](std::size_t i, Copy& made) {
        if (made.error) {
            return;
        }
        // Names are compared case-folded, since the archive is unpacked on case-insensitive
        // disks too.
        const auto final_name = free_name(
            detail::stem_of(detail::utf8_name(sources[i])), to_utf8(made.path.extension()),
            [&](const std::string& n) { return taken.count(detail::sort_key(n)) != 0; });
        std::error_code ec;
        fs::rename(made.path, temp.path() / from_utf8(final_name), ec);
        if (ec) {
            made.error = "Kopie kann nicht abgelegt werden: " + system_text(ec);
            fs::remove(made.path, ec);
            return;
        }
        taken.insert(detail::sort_key(final_name));
        deflated[final_name] = made.deflated;
        ++count;
        free_memory.item_written();
    };
    steps.finish = [&] {
        if (count > 0) {
            write_archive(staged, target, temp.path(), deflated, stopping);
        }
    };
    steps.report = [&](std::size_t i, Copy&& made) {
        detail::report_skipped(sources[i], made.error, log, result);
    };
    steps.interrupt = [&] {
        batch.interrupt();
        stopping = true;
    };
    run_ordered(sources.size(), workers, 4 * std::size_t{workers}, run.progress, steps, run.times);

    if (count == 0) {
        log("Keine Bilder für ZIP gefunden.");
        return result;
    }
    files::replace(staged, target);
    discard.kept = true;
    result.file = target;
    return result;
}

}  // namespace parvelo::exporting
