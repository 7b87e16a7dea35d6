// SPDX-License-Identifier: MIT
#include "imaging/imaging.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/file_names.h"
#include "base/files.h"
#include "base/heap.h"
#include "base/ordered.h"
#include "base/system_text.h"
#include "base/utf8.h"
#include "imaging/pipeline.h"

namespace parvelo::imaging {

namespace {

constexpr Fit PREVIEW_FIT{1600, Rounding::down};
constexpr int PREVIEW_QUALITY = 70;
constexpr int PREVIEW_EFFORT = 6;
// The memory the previews being made may hold between them (see Batch): one phone photo per core
// of 15 fits, so they use every core; with half as much they took clearly longer
// (bench/README.md).
constexpr std::size_t PREVIEW_MEMORY = std::size_t{320} << 20;

// libvips buffers its pictures in rows of tiles 128 pixels high, and a decoder keeps hundreds of
// rows of a photo. With 32, its buffers hold a quarter of that, and the pictures come out the
// same (bench/README.md). The height is one of libvips's command-line options, so it is set through
// them.
void use_short_tiles() {
    GOptionContext* context = g_option_context_new(nullptr);
    GOptionGroup* group = g_option_group_new("vips", "", "", nullptr, nullptr);
    vips_add_option_entries(group);
    g_option_context_set_main_group(context, group);
    char program[] = "parvelo";
    char tile_height[] = "--vips-tile-height=32";
    char* args[] = {program, tile_height, nullptr};
    int count = 2;
    char** argv = args;
    GError* error = nullptr;
    if (!g_option_context_parse(context, &count, &argv, &error)) {
        g_clear_error(&error);  // libvips keeps its default then
    }
    g_option_context_free(context);
}

}  // namespace

void startup(const char* argv0) {
    // libvips loads its optional loaders, the HEIF one among them, as modules here; when a
    // module is missing the formats it reads simply fail to open later.
    if (VIPS_INIT(argv0 ? argv0 : "parvelo") != 0) {
        vips_error_clear();
    }
    // The operation cache would keep decoded photos and open files after their use, and would
    // answer a second open of a file that has changed since with the old image.
    vips_cache_set_max(0);
    // Each picture is computed on one libvips thread unless its own hint says more (see
    // open_photo): the program makes several pictures at once instead. libvips sizes its line
    // buffers by this setting too, so it also keeps each picture's memory small.
    vips_concurrency_set(1);
    use_short_tiles();
    // glibc raises its mmap threshold after a large block is freed and from then on serves
    // photo-sized buffers from per-thread heaps that keep their memory; with several photos in
    // flight the peak then grows with the run. A fixed threshold returns every such buffer
    // to the system when it is freed. At 256 KB it takes libvips's rows of tiles of a phone
    // photo too, which lowers the peak of a long PDF further at no cost in time
    // (bench/README.md).
    map_large_blocks(256 * 1024);
}

void shutdown() {
    vips_shutdown();
}

bool heif_available() {
    return vips_type_find("VipsOperation", "heifload") != 0;
}

std::optional<Size> preview_size(int w, int h) {
    return fitted_size({w, h}, PREVIEW_FIT);
}

std::filesystem::path preview_path(const std::filesystem::path& preview_dir,
                                   const std::filesystem::path& source) {
    // The stem ends at the last dot, unless that dot opens or closes the name.
    std::u8string stem = source.filename().u8string();
    const auto dot = stem.rfind(u8'.');
    if (dot != std::u8string::npos && dot != 0 && dot + 1 != stem.size()) {
        stem.erase(dot);
    }
    return preview_dir / std::filesystem::path(stem + u8".webp");
}

vips::VImage open_upright(const std::filesystem::path& src) {
    // A box no photo exceeds: the photo at its own size.
    const auto photo = open_photo(src, {1 << 30, Rounding::down}, Truncated::accept);
    return upright(photo.image, photo.orientation);
}

void make_preview(const std::filesystem::path& src, const std::filesystem::path& dst, Batch* batch,
                  std::size_t index) {
    const BatchPhoto in(batch, index, src, PREVIEW_FIT, Truncated::accept, true);
    const auto& photo = in.photo;
    // Shrunk first, in stored orientation; only the small picture is turned. Camera data does not
    // belong in a preview; libvips writes a small EXIF block of its own in its place.
    const auto image = without_private_metadata(
        upright(resize_to(photo.image, photo.fitted_as_stored()), photo.orientation));
    const auto webp = encode_webp(image, PREVIEW_QUALITY, PREVIEW_EFFORT);
    // Written beside the preview and put in its place in one step, so a failed write neither
    // leaves a truncated preview nor destroys an earlier one; on Windows the step waits out a
    // sync client that holds the earlier preview open for a moment.
    files::ReplacingFile file(dst);
    file.write(webp.bytes.get(), webp.size);
    file.commit();
}

PreviewReport render_previews(const std::vector<std::filesystem::path>& sources,
                              const std::filesystem::path& preview_dir, const RunOptions& run) {
    return render_previews(sources, sources, preview_dir, run);
}

PreviewReport render_previews(const std::vector<std::filesystem::path>& sources,
                              const std::vector<std::filesystem::path>& names,
                              const std::filesystem::path& preview_dir, const RunOptions& run) {
    if (names.size() != sources.size()) {
        throw std::invalid_argument("render_previews: one name per photo");
    }
    std::error_code made;
    std::filesystem::create_directories(preview_dir, made);
    if (made) {
        throw std::runtime_error("Ordner kann nicht angelegt werden: " + native_text(preview_dir) +
                                 " (" + system_text(made) + ")");
    }

    // Photos that share a preview path form one group; done one after another, the last of
    // them that succeeds would leave its preview, so each group tries its photos from the last
    // one back and stops at the first success. Groups touch distinct files and run in parallel;
    // a group's work is done as the item of its last photo, the other photos' items are empty.
    struct Group {
        std::filesystem::path preview;
        std::vector<std::size_t> members;
    };
    std::vector<Group> groups;
    std::vector<std::size_t> group_of(sources.size());
    // Two photos whose previews land in the same file, as the file system compares names.
    std::map<std::filesystem::path::string_type, std::size_t> by_key;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        auto preview = preview_path(preview_dir, names[i]);
        const auto [it, added] =
            by_key.try_emplace(name_key(preview.lexically_normal()), groups.size());
        if (added) {
            groups.push_back({std::move(preview), {}});
        }
        groups[it->second].members.push_back(i);
        group_of[i] = it->second;
    }

    // The largest files first. A preview's encoding takes the longer the more detail the photo
    // has, several times as long for one photo as for another from the same camera
    // (bench/README.md), and the file's size tells that in advance. Made last, a long one keeps
    // the run going while the other cores idle; the small ones fill the cores at the end instead.
    // An item that makes nothing (a photo whose group is made by a later one) costs nothing and
    // goes last.
    std::vector<std::uintmax_t> work(sources.size(), 0);
    for (const auto& group : groups) {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(sources[group.members.back()], error);
        work[group.members.back()] = error ? 1 : bytes + 1;
    }
    std::vector<std::size_t> order(sources.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return work[a] > work[b]; });

    const unsigned workers = run.workers == 0 ? usable_cores() : run.workers;
    Batch batch(sources.size(), PREVIEW_MEMORY);
    // Each group's write failure when it made no preview, set by the one worker of the group.
    std::vector<std::optional<files::WriteError>> unwritten(groups.size());
    OrderedSteps<bool> steps;
    // Item k of the run is photo order[k]; the batch counts the photos left by k.
    steps.make = [&](std::size_t k) {
        const std::size_t i = order[k];
        const auto& group = groups[group_of[i]];
        if (group.members.back() != i) {
            return false;
        }
        for (auto it = group.members.rbegin(); it != group.members.rend(); ++it) {
            const auto& src = sources[*it];
            std::error_code error;
            if (!std::filesystem::is_regular_file(src, error)) {
                continue;
            }
            try {
                make_preview(src, group.preview, &batch, k);
                unwritten[group_of[i]].reset();
                return true;
            } catch (const files::WriteError& e) {
                // The disk's fault, not the photo's: the caller hears of it.
                if (!unwritten[group_of[i]]) {
                    unwritten[group_of[i]] = e;
                }
            } catch (const std::exception&) {
                // A photo that cannot be turned into a preview is skipped without a message.
            }
        }
        return false;
    };
    steps.interrupt = [&] { batch.interrupt(); };
    run_ordered(sources.size(), workers, sources.size(), run.progress, steps, run.times);
    if (run.times != nullptr) {
        // Each photo's times under its own index again.
        for (auto* per_item : {&run.times->make, &run.times->write}) {
            std::vector<double> by_photo(per_item->size());
            for (std::size_t k = 0; k < order.size(); ++k) {
                by_photo[order[k]] = (*per_item)[k];
            }
            *per_item = std::move(by_photo);
        }
    }

    PreviewReport report;
    report.previews = groups.size();
    for (auto& failure : unwritten) {
        if (failure) {
            ++report.unwritten;
            if (!report.first_failure) {
                report.first_failure = std::move(failure);
            }
        }
    }
    return report;
}

}  // namespace parvelo::imaging
