// SPDX-License-Identifier: MIT
// Drive paths as the share history hands them back, on a temporary OneDrive root: what
// ensure_rel_under_share accepts is always an existing folder inside the share area, and for
// every folder it accepts, to_rel and ensure_rel_under_share give it back. The same input as a
// customer text names a new share folder, whose drive path must lead back to it. What a deletion
// sends to the drive for the text is one share folder, the one that the local side finds.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "fuzz_check.h"
#include "test_support/temp_dir.h"
#include "workflows/paths.h"
#include "workflows/share_folder.h"

using namespace parvelo::fuzz;
namespace fs = std::filesystem;

namespace {

// A OneDrive root with a few share folders, a file, a folder beside the share area, links into
// and out of it and a link to itself; made once per run.
struct Root {
    parvelo::test_support::TempDir dir{"parvelo-fuzz-"};
    fs::path onedrive = dir / "OneDrive";
    fs::path share = onedrive / "Bilder" / "Share";
    std::set<fs::path> folders;  // every folder inside the share area, canonical

    Root() {
        fs::create_directories(share / "K_1" / "preview");
        fs::create_directories(share / "Kunde Ä (2)_20240305_090407_012345");
        fs::create_directories(onedrive / "Bilder" / "Other");
        dir.write("OneDrive/Bilder/Share/K_1/Bilder.pdf", "%PDF-1.4");
        fs::create_directory_symlink(onedrive / "Bilder" / "Other", share / "outside");
        fs::create_directory_symlink(share / "K_1", share / "inside");
        fs::create_directory_symlink(share / "loop", share / "loop");
        for (auto it = fs::recursive_directory_iterator(share); it != fs::end(it); ++it) {
            if (!it->is_symlink() && it->is_directory()) {
                folders.insert(fs::canonical(it->path()));
            }
        }
    }
};

const Root& root() {
    static const Root made;
    return made;
}

bool known_failure(const std::string& message) {
    for (const char* prefix : {"Leerer Pfad", "Ungültiger Freigabe-Pfad: ",
                               "Pfad nicht unter Share: ", "Ordner nicht vorhanden: "}) {
        if (starts_with(message, prefix)) {
            return true;
        }
    }
    return false;
}

// ensure_rel_under_share as the callers use it: a folder, or a failure with one of its messages.
std::optional<fs::path> ensure(const std::string& rel) {
    try {
        return parvelo::ensure_rel_under_share(root().onedrive, rel);
    } catch (const parvelo::PathError& e) {
        check(known_failure(e.what()), "unknown failure message", e.what());
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Root& r = root();
    const std::string text = text_of(data, size);

    if (const auto folder = ensure(text)) {
        check(r.folders.count(*folder) == 1, "accepted a path that is no folder of the share area",
              parvelo::to_utf8(*folder));
        const std::string rel = parvelo::to_rel(r.onedrive, *folder);
        check(starts_with(rel, "/Bilder/Share/"), "drive path outside the share area", rel);
        check(ensure(rel) == folder, "an accepted folder does not come back from its drive path",
              rel);
    }

    // What a deletion may send to the drive: one folder name directly under the share area, in
    // the one writing that comes back unchanged, and the folder that the local side finds for it.
    std::optional<std::string> sent;
    try {
        sent = parvelo::share_folder_drive_path(text);
    } catch (const parvelo::PathError& e) {
        check(known_failure(e.what()), "unknown failure message", e.what());
    }
    if (sent) {
        const std::string name = sent->substr(std::min(sent->size(), std::size_t{14}));
        check(starts_with(*sent, "/Bilder/Share/") && !name.empty() &&
                  name.find_first_of(std::string("/\\\0", 3)) == std::string::npos &&
                  name != "." && name != "..",
              "a deletion may address more than one share folder", *sent);
        check(parvelo::share_folder_drive_path(*sent) == *sent, "not the one writing", *sent);
        check(ensure(*sent) == ensure(text), "the cloud and the local side name other folders",
              *sent);
    }

    // A share folder named after the text, as the create action makes it.
    const fs::path made =
        r.share / parvelo::from_utf8(parvelo::share_folder_name(
                      text, parvelo::folder_timestamp(std::chrono::system_clock::now())));
    std::error_code ec;
    if (!fs::create_directory(made, ec)) {
        return 0;  // a name too long for the file system: the create action reports it
    }
    const std::string rel = parvelo::to_rel(r.onedrive, made);
    const auto back = ensure(rel);
    fs::remove(made, ec);
    check(back == fs::canonical(r.share) / made.filename(),
          "a new share folder does not come back from its drive path", rel);
    return 0;
}
