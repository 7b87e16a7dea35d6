// SPDX-License-Identifier: MIT
#pragma once
// After the link is handed over, the sync client may still be uploading the share folder's
// photos, one after another. The window asks the drive now and then how many of them it shows
// (one listing of the folder's children each time), until all are there or the watch has waited
// as long as the folder's size makes reasonable.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "workflows/log.h"

namespace parvelo::graph {
class Drive;
}

namespace parvelo {

// How long the watch waits at least, and how much longer for each MB of photos (an upload of
// half a MB per second still ends within it).
inline constexpr std::chrono::seconds UPLOAD_PATIENCE_BASE{120};
inline constexpr std::chrono::seconds UPLOAD_PATIENCE_PER_MB{2};
// How often the window asks the drive.
inline constexpr std::chrono::seconds UPLOAD_CHECK_INTERVAL{3};

// How long the upload of `bytes` of photos is watched.
std::chrono::milliseconds upload_patience(std::uintmax_t bytes);

struct UploadWatch {
    std::string folder;               // the share folder's drive path
    std::vector<std::string> photos;  // the names of the photos in it, UTF-8, sorted
    std::chrono::steady_clock::time_point started;
    std::chrono::milliseconds patience{0};
};

// The watch over the photos that lie in the local share folder (previews and other files are
// not counted), beginning `now`; its patience grows with their size. No photos: nothing to watch.
UploadWatch watch_upload(const std::string& drive_folder, const std::filesystem::path& share_folder,
                         std::chrono::steady_clock::time_point now);

struct UploadCheck {
    std::size_t present = 0;  // of the watch's photos, in the cloud folder
    bool over = false;        // the watch has ended, and said so in the log
};

// Asks the drive once for the folder's children and counts the watch's photos among them. The
// watch is over, with one line, when all are there, when its patience has run out (saying how
// many are missing), or when the drive fails or no longer shows the folder. Throws nothing but
// what the drive's ticks throw to end a request (Cancelled).
UploadCheck check_upload(const UploadWatch& watch, graph::Drive& drive,
                         std::chrono::steady_clock::time_point now, const Log& log);

}  // namespace parvelo
