// SPDX-License-Identifier: MIT
// The share folder's previews when their files cannot be written, and the clean-up of what
// crashed exports and previews left in the share area.
#include "workflows/share_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/utf8.h"
#ifdef _WIN32
#include "base/win_text.h"
#endif
#include "imaging/imaging.h"
#include "test_support/photos.h"
#include "test_support/temp_dir.h"

namespace parvelo {

namespace {

namespace fs = std::filesystem;
using test_support::make_symlink;
using test_support::names_in;
using test_support::read_file;
using test_support::TempDir;

class VipsEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { imaging::startup("workflow_tests"); }
    void TearDown() override { imaging::shutdown(); }
};
const auto* const vips_environment =
    ::testing::AddGlobalTestEnvironment(std::make_unique<VipsEnvironment>().release());

struct Logged {
    std::vector<std::string> lines;
    Log log() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

TEST(SharePreviews, WriteFailuresAreSaidOnceUnreadablePhotosNever) {
    struct Case {
        const char* name;
        std::vector<std::string> blocked;  // previews whose place a folder takes
        std::vector<std::string> lines;    // after "Ordner erstellt: …"
    };
    // What the system says when a folder takes the file's place.
#ifdef _WIN32
    const std::string problem =
        "das Schreiben wurde verweigert (" + win::error_message(ERROR_ACCESS_DENIED) + ")";
#else
    const std::string problem =
        "beim Schreiben trat ein Fehler auf (" + std::generic_category().message(EISDIR) + ")";
#endif
    for (const Case& c : {
             Case{"unreadable photo alone", {}, {}},
             Case{"blocked preview of the unreadable photo", {"c.webp"}, {}},
             Case{"two of four previews cannot be put in place",
                  {"b.webp", "d.webp"},
                  {"Vorschauen fehlen: 2 von 4 konnten nicht geschrieben werden, " + problem}},
         }) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const fs::path photos = dir / "fotos";
        AssembleInput in;
        in.base_share = dir / "Share";
        in.customer = "Kunde";
        in.started = std::chrono::system_clock::now();
        for (const char* name : {"a.jpg", "b.jpg", "d.png"}) {
            in.photos.push_back(test_support::write_quadrants(photos / name, 64, 48));
        }
        in.photos.insert(in.photos.begin() + 2, dir.write("fotos/c.jpg", "kein Foto"));
        const fs::path folder =
            in.base_share / share_folder_name(in.customer, folder_timestamp(in.started));
        for (const auto& name : c.blocked) {
            fs::create_directories(folder / "preview" / name / "drin");
        }

        Logged log;
        ASSERT_EQ(assemble_share_folder(in, log.log()), folder);
        ASSERT_GE(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0],
                  "Ordner erstellt: " + native_text(folder) + " | Dateien verlinkt: 4");
        EXPECT_EQ(std::vector<std::string>(log.lines.begin() + 1, log.lines.end()), c.lines);
        // Every preview that could be made is there, and nothing half-written beside them.
        std::vector<std::string> expected = {"a.webp", "b.webp", "d.webp"};
        if (!c.blocked.empty() && c.blocked[0] == "c.webp") {
            expected.push_back("c.webp");
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names_in(folder / "preview"), expected);
        for (const auto& name : c.blocked) {
            EXPECT_TRUE(fs::is_directory(folder / "preview" / name / "drin")) << name;
        }
    }
}

#ifndef _WIN32
// A photo on another file system cannot be hard-linked: it is not shared, so it gets no preview,
// and the line that counts the links says which one and why.
TEST(SharePreviews, APhotoThatIsNotInTheShareGetsNoPreview) {
    const TempDir dir;
    const fs::path elsewhere = fs::path("/dev/shm") / ("parvelo-" + to_utf8(dir.path().filename()));
    std::error_code ec;
    if (!fs::is_directory("/dev/shm", ec)) {
        GTEST_SKIP() << "no second file system at hand";
    }
    struct Removed {
        fs::path path;
        ~Removed() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } removed{elsewhere};
    AssembleInput in;
    in.base_share = dir / "Share";
    in.customer = "Kunde";
    in.started = std::chrono::system_clock::now();
    in.photos = {test_support::write_quadrants(dir / "fotos" / "a.jpg", 64, 48),
                 test_support::write_quadrants(elsewhere / "b.jpg", 64, 48)};

    Logged log;
    const auto folder = assemble_share_folder(in, log.log());
    ASSERT_TRUE(folder.has_value());
    // What the system says to a hard link across file systems.
    std::error_code cross;
    fs::create_hard_link(in.photos[1], dir / "probe.jpg", cross);
    if (!cross) {
        GTEST_SKIP() << "/dev/shm is on the same file system";
    }
    ASSERT_GE(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0],
              "Fehler beim Verlinken b.jpg: Hardlink nicht angelegt (" + cross.message() + ")");
    EXPECT_EQ(log.lines[1], "Ordner erstellt: " + native_text(*folder) +
                                " | Dateien verlinkt: 1 | nicht verlinkt: b.jpg (" +
                                cross.message() + ")");
    EXPECT_EQ(names_in(*folder), (std::vector<std::string>{"a.jpg", "preview"}));
    EXPECT_EQ(names_in(*folder / "preview"), std::vector<std::string>{"a.webp"});
}
#endif

TEST(ShareAreaCleanUp, RemovesLeftoversInShareFoldersAndPreviewsOnly) {
    const TempDir dir;
    const TempDir outside;
    const fs::path share = dir / "Share";
    const auto leftover = [](const fs::path& target) {
        const fs::path name = files::temp_name_beside(target);
        fs::create_directories(name.parent_path());
        std::ofstream(name, std::ios::binary) << "halb";
        return name;
    };
    const std::vector<fs::path> removed = {
        leftover(share / "K_1" / "Bilder.pdf"),
        leftover(share / "K_1" / "Bilder.zip"),
        leftover(share / "K_1" / "preview" / "IMG_1.webp"),
        leftover(share / "K_2" / "preview" / "IMG_2.webp"),
    };
    dir.write("Share/K_1/Bilder.pdf", "das frühere PDF");
    dir.write("Share/K_1/Bilder.pdf.alt.tmp", "vom Benutzer");
    // Not in a share folder or its previews, or behind a link: left alone.
    const std::vector<fs::path> kept = {
        leftover(share / "Bilder.pdf"),
        leftover(share / "K_1" / "unterordner" / "Bilder.pdf"),
        leftover(share / "K_2" / "preview" / "tiefer" / "IMG_3.webp"),
        leftover(outside / "Bilder.pdf"),
    };
    make_symlink(outside.path(), share / "K_Link");

    Logged log;
    EXPECT_EQ(remove_share_area_leftovers(share, log.log()), removed.size());
    for (const auto& path : removed) {
        EXPECT_FALSE(fs::exists(path)) << path;
    }
    for (const auto& path : kept) {
        EXPECT_TRUE(fs::exists(path)) << path;
    }
    EXPECT_EQ(read_file(share / "K_1" / "Bilder.pdf"), "das frühere PDF");
    EXPECT_EQ(read_file(share / "K_1" / "Bilder.pdf.alt.tmp"), "vom Benutzer");
    EXPECT_EQ(log.lines, std::vector<std::string>{"Aufgeräumt: 4 unvollständige Datei(en) "
                                                  "früherer Exporte und Vorschauen entfernt."});

    // Nothing left to do, no share area, or no OneDrive folder at all: silent.
    log.lines.clear();
    EXPECT_EQ(remove_share_area_leftovers(share, log.log()), 0u);
    EXPECT_EQ(remove_share_area_leftovers(dir / "fehlt", log.log()), 0u);
    EXPECT_EQ(remove_share_area_leftovers(fs::path("Bilder") / "Share", log.log()), 0u);
    EXPECT_TRUE(log.lines.empty());
}

}  // namespace
}  // namespace parvelo
