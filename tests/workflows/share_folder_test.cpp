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

// Assembles share folders and cleans share areas in temporary folders, then compares the files on
// disk and the logged lines. The environment starts the imaging library once before the tests and
// shuts it down after them, as the previews are made from real image files. The first test makes
// writing fail by putting a folder at a preview's name. The second places leftovers at several
// depths and checks which of them are removed.
class VipsEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { imaging::startup("workflow_tests"); }
    void TearDown() override { imaging::shutdown(); }
};
// GoogleTest takes ownership of the raw pointer and deletes it, hence the release. The initializer
// at namespace scope registers the environment before main runs the tests.
const auto* const vips_environment =
    ::testing::AddGlobalTestEnvironment(std::make_unique<VipsEnvironment>().release());

// The returned Log points back at this object, which therefore has to outlive it and must not be
// moved meanwhile.
struct Logged {
    std::vector<std::string> lines;
    Log log() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

TEST(ShareFolderName, TheCustomerTextIsBoundSoThatTheNameAndPathFit) {
    const fs::path base = fs::path("/home/a/OneDrive") / "Bilder" / "Share";
    const std::size_t limit = customer_text_limit(base);
    EXPECT_LE(limit, LONGEST_NAME - 23);
    // With the limit, the name fits in every file system's names.
    const std::string longest = cut_to_bytes(std::string(300, 'x'), limit);
    EXPECT_LE(share_folder_name(longest, "20240305_090407_012345").size(), LONGEST_NAME);
    // A share area deep down leaves less room, never a negative one.
    EXPECT_LT(customer_text_limit(fs::path("/") / std::string(files::longest_path() - 200, 'd')),
              limit);
    EXPECT_EQ(customer_text_limit(fs::path("/") / std::string(files::longest_path(), 'd')), 0u);

    // Cut after whole characters only.
    EXPECT_EQ(cut_to_bytes("Bäckerei", 2), "B");
    EXPECT_EQ(cut_to_bytes("Bäckerei", 3), "Bä");
    EXPECT_EQ(cut_to_bytes("📷ab", 3), "");
    EXPECT_EQ(cut_to_bytes("ab", 5), "ab");
}

TEST(ShareFolderName, AFolderThatCannotBeMadeSaysWhyInTheUsersWords) {
    struct Case {
        std::errc error;
        fs::path folder;
        const char* reason;
    };
    const fs::path share = fs::path("/home/a/OneDrive") / "Bilder" / "Share";
    const Case cases[] = {
        {std::errc::filename_too_long, share / "K", "der Name ist zu lang"},
        // Windows says "path not found" for a name or path over its limit.
        {std::errc::no_such_file_or_directory, share / std::string(256, 'K'),
         "der Name ist zu lang"},
        {std::errc::invalid_argument, share / std::string(256, 'K'), "der Name ist zu lang"},
        {std::errc::no_such_file_or_directory,
         share / std::string(files::longest_path(), 'K') / "K", "der Name ist zu lang"},
        {std::errc::no_such_file_or_directory, share / "K", ""},
        {std::errc::invalid_argument, share / "K:", "der Name ist dort nicht erlaubt"},
        {std::errc::no_space_on_device, share / "K", "der Datenträger ist voll"},
        {std::errc::permission_denied, share / "K",
         "kein Zugriff, dort darf nicht geschrieben werden"},
        {std::errc::read_only_file_system, share / "K",
         "kein Zugriff, dort darf nicht geschrieben werden"},
        {std::errc::not_a_directory, share / "K", "eine Datei steht im Weg"},
        {std::errc::io_error, share / "K", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(folder_failure_reason(std::make_error_code(c.error), c.folder), c.reason)
            << std::make_error_code(c.error).message();
    }

    // A real one: a customer text of 292 characters, as a window without its bound would pass.
    const TempDir dir;
    Logged logged;
    AssembleInput in;
    in.base_share = dir / "Share";
    in.customer = std::string(292, 'K');
    in.started = std::chrono::system_clock::now();
    EXPECT_FALSE(assemble_share_folder(in, logged.log()));
    ASSERT_EQ(logged.lines.size(), 1u);
    EXPECT_EQ(
        logged.lines[0].rfind("Ordner konnte nicht erstellt werden, der Name ist zu lang: ", 0), 0u)
        << logged.lines[0];
    EXPECT_FALSE(fs::exists(in.base_share) && !fs::is_empty(in.base_share));
}

// Copies share nothing with their originals; a photo that cannot be copied is named and the rest
// goes on, and the line that reports the files says how they were copied.
TEST(ShareFolderCopies, EachPhotoIsCopiedOrNamedAndTheOriginalsKeepOneName) {
    const TempDir dir;
    const fs::path kept = test_support::write_quadrants(dir / "Fotos" / "a.jpg", 64, 48);
    AssembleInput in;
    in.base_share = dir / "Share";
    in.photos = {kept, dir / "Fotos" / "weg.jpg"};
    in.customer = "Kopien";
    in.copies = true;
    in.started = std::chrono::system_clock::now();
    Logged logged;
    const auto folder = assemble_share_folder(in, logged.log());
    ASSERT_TRUE(folder);
    ASSERT_GE(logged.lines.size(), 2u);
    EXPECT_EQ(logged.lines[0].rfind("Fehler beim Kopieren weg.jpg: ", 0), 0u) << logged.lines[0];
    const std::string made = "Ordner erstellt: " + native_text(*folder) + " | Dateien kopiert: 1 (";
    EXPECT_TRUE(logged.lines[1] == made + "einfache Kopien)" ||
                logged.lines[1] == made + "als Klon des Dateisystems, ohne zusätzlichen Platz)")
        << logged.lines[1];
    EXPECT_EQ(read_file(*folder / "a.jpg"), read_file(kept));
    EXPECT_EQ(test_support::hard_link_count(kept), 1u);
    EXPECT_TRUE(fs::exists(*folder / "preview" / "a.webp"));
}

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
    // Takes the name from files::temp_name_beside, so the test follows whatever pattern that
    // function uses, and returns it for the checks afterwards.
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
    // Ends in .tmp without coming from temp_name_beside. A clean-up that went by the ending alone
    // would delete it.
    dir.write("Share/K_1/Bilder.pdf.alt.tmp", "vom Benutzer");
    // Not in a share folder or its previews, or behind a link: left alone.
    const std::vector<fs::path> kept = {
        leftover(share / "Bilder.pdf"),
        leftover(share / "K_1" / "unterordner" / "Bilder.pdf"),
        leftover(share / "K_2" / "preview" / "tiefer" / "IMG_3.webp"),
        leftover(outside / "Bilder.pdf"),
    };
    // Makes the leftover in outside reachable through a name that looks like a share folder. It
    // has to survive, so the clean-up must not follow the link.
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
    // One line with the total, not one for each file.
    EXPECT_EQ(log.lines, std::vector<std::string>{"Aufgeräumt: 4 unvollständige Datei(en) "
                                                  "früherer Exporte und Vorschauen entfernt."});

    // Nothing left to do, no share area, or no OneDrive folder at all: silent.
    log.lines.clear();
    // The leftovers in kept still exist, so the 0 also shows that they are not counted.
    EXPECT_EQ(remove_share_area_leftovers(share, log.log()), 0u);
    EXPECT_EQ(remove_share_area_leftovers(dir / "fehlt", log.log()), 0u);
    // An empty OneDrive path joined with "Bilder" and "Share" gives this relative path.
    EXPECT_EQ(remove_share_area_leftovers(fs::path("Bilder") / "Share", log.log()), 0u);
    EXPECT_TRUE(log.lines.empty());
}

}  // namespace
}  // namespace parvelo
