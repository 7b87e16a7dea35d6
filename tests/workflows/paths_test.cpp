// SPDX-License-Identifier: MIT
#include "workflows/paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include "test_support/temp_dir.h"

namespace fs = std::filesystem;

namespace parvelo {

using TempDir = parvelo::test_support::TempDir;
using test_support::make_symlink;
namespace {

// An ofstream does not create missing folders, so the parents come first. The one byte keeps the
// file from being empty, and the temporary stream closes it before the function returns.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

// The last dot splits the name, and just the extension is lower-cased. A leading or a trailing dot
// starts no extension, so ".bashrc" and "trailing." are all stem.
TEST(FileNames, ExtensionAndStem) {
    struct Case {
        const char* name;
        const char* ext;
        const char* stem;
    };
    for (const Case& c : {Case{"IMG_0001.JPG", ".jpg", "IMG_0001"}, Case{"a.b.jpg", ".jpg", "a.b"},
                          Case{".bashrc", "", ".bashrc"}, Case{"trailing.", "", "trailing."},
                          Case{"noext", "", "noext"}, Case{"IMG.2024.heic", ".heic", "IMG.2024"}}) {
        EXPECT_EQ(extension_of(c.name), c.ext) << c.name;
        EXPECT_EQ(stem_of(c.name), c.stem) << c.name;
    }
    EXPECT_TRUE(has_supported_extension("x.TIFF"));
    EXPECT_FALSE(has_supported_extension("scan.pdf"));
    // The whole of ".jpg" is a stem with an empty extension, so it does not count as a photo.
    EXPECT_FALSE(has_supported_extension(".jpg"));
}

// Each test gets its own tree: a share area with one folder and a file in it, a neighbour folder
// beside the share area but inside the root, and a folder outside the root. GoogleTest builds a
// new fixture object per test, so files added by one test are not seen by another.
class SharePaths : public ::testing::Test {
  protected:
    void SetUp() override {
        root = tmp.path() / "OneDrive";
        share = root / "Bilder" / "Share";
        fs::create_directories(share / "K_1" / "preview");
        touch(share / "K_1" / "Bilder.pdf");
        fs::create_directories(root / "Bilder" / "Other");
        fs::create_directories(tmp.path() / "outside");
        // Making a symlink can fail for lack of rights, so the result is kept, and expectations
        // about the link depend on it.
        escape_made = make_symlink(tmp.path() / "outside", share / "escape");
    }
    TempDir tmp;
    bool escape_made = false;  // a link out of the share area
    fs::path root;
    fs::path share;
};

// Returns the refusal's text, or an empty string when the path was accepted. Just PathError is
// caught; another exception type would fail the calling test.
std::string failure_of(const fs::path& root, const std::string& rel) {
    try {
        ensure_rel_under_share(root, rel);
    } catch (const PathError& e) {
        return e.what();
    }
    return "";
}

// A missing leading slash, backslashes, "." parts, doubled and trailing separators all resolve to
// the same folder, so callers may compare the returned paths.
TEST_F(SharePaths, AcceptsShareFoldersInEveryWriting) {
    for (const char* rel : {"/Bilder/Share/K_1", "Bilder/Share/K_1", "\\Bilder\\Share\\K_1",
                            "/Bilder/./Share/K_1", "/Bilder//Share/K_1", "/Bilder/Share/K_1/"}) {
        EXPECT_EQ(ensure_rel_under_share(root, rel), share / "K_1") << rel;
    }
    // Folders deeper than the share folder itself are accepted here, unlike in
    // share_folder_drive_path.
    EXPECT_EQ(ensure_rel_under_share(root, "/Bilder/Share/K_1/preview"), share / "K_1" / "preview");
}

// The order of checks shows in the messages: first an empty path, then the spelling of the
// /Bilder/Share/ beginning, then where the path leads, and last whether a folder is there.
// "/Bilder/Share/../Missing" fails the last two and must be reported as lying outside the share
// area.
TEST_F(SharePaths, RefusesWithTheMessageOfTheFirstFailingCheck) {
    const std::string share_text = share.string();
    // A NUL byte ends the path for the system calls; a name longer than any file system allows.
    const std::string with_nul("/Bilder/Share/missing/../\0/x", 28);
    const std::string long_name(300, 'a');
#ifdef _WIN32
    const std::string too_long;  // Windows finds no such file and says no more
#else
    const std::string too_long = " (File name too long)";
#endif
    struct Case {
        std::string rel;
        std::string message;
    };
    // Paths with ".." pass the spelling check and are judged by where they end:
    // "/Bilder/Share/K_1/.." is the share area itself, which is not under itself, and
    // "/Bilder/Share/../../../etc" climbs past the root into the temporary folder. Letter case
    // must match exactly, even on a disk that ignores it.
    const std::vector<Case> cases = {
        {"", "Leerer Pfad"},
        {"/Bilder/Share", "Ungültiger Freigabe-Pfad: /Bilder/Share"},
        {"/Bilder/Share/", "Ungültiger Freigabe-Pfad: /Bilder/Share/"},
        {"/bilder/share/K_1", "Ungültiger Freigabe-Pfad: /bilder/share/K_1"},
        {"/Fotos/Share/K_1", "Ungültiger Freigabe-Pfad: /Fotos/Share/K_1"},
        {"/Bilder/Share/../Other",
         "Pfad nicht unter Share: " + (root / "Bilder" / "Other").string()},
        {"/Bilder/Share/../Missing",
         "Pfad nicht unter Share: " + (root / "Bilder" / "Missing").string()},
        {"/Bilder/Share/K_1/..", "Pfad nicht unter Share: " + share_text},
        {"/Bilder/Share/../../../etc", "Pfad nicht unter Share: " + (tmp.path() / "etc").string()},
        {"/Bilder/Share/escape",
         escape_made ? "Pfad nicht unter Share: " + (tmp.path() / "outside").string()
                     : "Ordner nicht vorhanden: " + (share / "escape").string()},
        {"/Bilder/Share/K_1/Bilder.pdf",
         "Ordner nicht vorhanden: " + (share / "K_1" / "Bilder.pdf").string()},
        {"/Bilder/Share/Gone", "Ordner nicht vorhanden: " + (share / "Gone").string()},
        {with_nul, "Ungültiger Freigabe-Pfad: /Bilder/Share/missing/../"},  // what() ends at NUL
        {"/Bilder/Share/" + long_name,
         "Ordner nicht vorhanden: " + (share / long_name).string() + too_long},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure_of(root, c.rel), c.message) << c.rel;
    }
}

// The drive path that a deletion may send: split as above, and then one folder directly under
// the share area, nothing above it, nothing deeper.
TEST(ShareFolderDrivePath, TakesOneFolderDirectlyUnderTheShareAreaAndRefusesTheRest) {
    // Just the text is examined: no root is passed and none of these folders is created. The
    // result is normalised to forward slashes with one leading slash. "..." is an ordinary name,
    // since just "." and ".." have a meaning as path parts.
    for (const auto& [rel, expected] : std::vector<std::pair<std::string, std::string>>{
             {"/Bilder/Share/K_1", "/Bilder/Share/K_1"},
             {"Bilder/Share/K_1", "/Bilder/Share/K_1"},
             {"Bilder\\Share\\K_1", "/Bilder/Share/K_1"},
             {"/Bilder//Share/./K_1/", "/Bilder/Share/K_1"},
             {"/Bilder/Share/Fotos & Co (Müller)", "/Bilder/Share/Fotos & Co (Müller)"},
             {"/Bilder/Share/...", "/Bilder/Share/..."},
         }) {
        EXPECT_EQ(share_folder_drive_path(rel), expected) << rel;
    }
    // The explicit length of 16 keeps the NUL behind the 15 visible characters. Without it the
    // string would end at "K" and be a valid share folder.
    const std::string with_nul("/Bilder/Share/K\0", 16);
    // A ".." is refused wherever it stands, even in "/Bilder/Share/../Share/K", which would lead
    // back to a valid folder. The rest name the share area itself or something above it, go one
    // level too deep, or differ in a name or its letter case.
    for (const std::string rel :
         {"/", "/Bilder", "/Bilder/Share", "/Bilder/Share/", "/Bilder/Share/.", "/Bilder/Share/..",
          "/Bilder/Share/../..", "/Bilder/Share/K/..", "/Bilder/Share/K/sub",
          "/Bilder/Share/K/preview", "/Bilder/Share/../Share/K", "/bilder/share/K",
          "/Bilder/share/K", "\\Fotos\\Share\\K", "//Bilder/Share/K/x"}) {
        try {
            share_folder_drive_path(rel);
            // Reached just when nothing was thrown. ADD_FAILURE does not leave the test, so the
            // remaining paths are still tried.
            ADD_FAILURE() << rel << " was taken";
        } catch (const PathError& e) {
            // The message quotes the path as it was given, backslashes included, not the
            // normalised form.
            EXPECT_EQ(std::string(e.what()), "Ungültiger Freigabe-Pfad: " + rel);
        }
    }
    // The text is not compared here, because what() is a C string and would stop at the NUL.
    EXPECT_THROW(share_folder_drive_path(with_nul), PathError);
    try {
        share_folder_drive_path("");
        ADD_FAILURE() << "the empty path was taken";
    } catch (const PathError& e) {
        EXPECT_EQ(std::string(e.what()), "Leerer Pfad");
    }
}

// An empty root joined with a relative path would be looked up from the working directory. The
// test moves there on purpose, so that such a lookup would succeed and be noticed.
TEST_F(SharePaths, EmptyRootIsNeverTheWorkingDirectory) {
    const auto cwd = fs::current_path();
    fs::current_path(root);  // holds Bilder/Share/K_1, which must not be found through it
    EXPECT_NE(failure_of({}, "/Bilder/Share/K_1"), "");
    EXPECT_THROW(to_rel({}, share / "K_1"), PathError);
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow and for the removal of the temporary folder. The checks above are EXPECT, not ASSERT,
    // so that a failure still reaches this line.
    fs::current_path(cwd);
}

// to_rel and ensure_rel_under_share must be inverses for share folders, including names with
// umlauts, spaces and an ampersand. to_rel itself accepts files too, but throws for what lies
// outside the root.
TEST_F(SharePaths, ToRelGivesDrivePathsThatResolveBack) {
    const fs::path folder = share / from_utf8("Kunde Ä & Co_20240305_090407_012345");
    fs::create_directories(folder);
    const std::string rel = to_rel(root, folder);
    EXPECT_EQ(rel, "/Bilder/Share/Kunde Ä & Co_20240305_090407_012345");
    EXPECT_EQ(ensure_rel_under_share(root, rel), folder);
    EXPECT_EQ(to_rel(root, share / "K_1" / "Bilder.pdf"), "/Bilder/Share/K_1/Bilder.pdf");
    EXPECT_THROW(to_rel(root, tmp.path() / "outside"), PathError);
    if (escape_made) {
        EXPECT_THROW(to_rel(root, share / "escape"), PathError);  // a link out of the root
    }
}

// to_rel keeps the folder's own spelling instead of turning it into "Bilder". Since the later
// check compares letter case, the path made from such a folder is refused rather than silently
// matched.
TEST_F(SharePaths, LowerCaseFolderOnDiskGivesPathsThatAreRefused) {
    const fs::path lower_root = tmp.path() / "Lower";
    fs::create_directories(lower_root / "bilder" / "Share" / "K_2");
    const std::string rel = to_rel(lower_root, lower_root / "bilder" / "Share" / "K_2");
    EXPECT_EQ(rel, "/bilder/Share/K_2");
    EXPECT_EQ(failure_of(lower_root, rel), "Ungültiger Freigabe-Pfad: /bilder/Share/K_2");
}

TEST_F(SharePaths, PhotoSelectionTakesSupportedPhotosInsideTheRootOnly) {
    // This folder's name begins with the root's full name, so a plain text prefix comparison would
    // wrongly take its photo. The comparison has to end at a path separator.
    const fs::path sibling = tmp.path() / "OneDrive - Firma";
    for (const fs::path& p : {root / "a" / "IMG_0001.JPG", root / "deep" / "er" / "b.heic",
                              root / "scan.pdf", root / "noext", sibling / "c.jpg",
                              tmp.path() / "outside" / "d.png", share / "K_1" / "e.webp"}) {
        touch(p);
    }
    std::vector<fs::path> picked = {root / "a" / "IMG_0001.JPG", root / "scan.pdf", root / "noext",
                                    sibling / "c.jpg", tmp.path() / "outside" / "d.png"};
    if (make_symlink(tmp.path() / "outside" / "d.png", root / "link_out.png")) {
        picked.push_back(root / "link_out.png");  // refused: it leads out
    }
    // A link that lies outside but leads to a photo inside is accepted, because the target
    // decides, and the result holds the target's path.
    if (make_symlink(root / "a" / "IMG_0001.JPG", tmp.path() / "link_in.jpg")) {
        picked.push_back(tmp.path() / "link_in.jpg");
    }
    // These follow the refused entries to show that the accepted photos keep the order in which
    // they were picked. A photo inside the share area counts like one elsewhere in the root.
    picked.push_back(root / "deep" / "er" / "b.heic");
    picked.push_back(share / "K_1" / "e.webp");
    picked.push_back(root / "a" / "IMG_0001.JPG");

    // The link to IMG_0001.JPG and its second naming are the same photo, taken once, first place.
    const std::vector<fs::path> expected = {
        root / "a" / "IMG_0001.JPG", root / "deep" / "er" / "b.heic", share / "K_1" / "e.webp"};
    EXPECT_EQ(photos_in_root(root, picked), expected);
    // An empty root selects nothing, even for a photo that exists.
    EXPECT_TRUE(photos_in_root({}, {root / "a" / "IMG_0001.JPG"}).empty());
    // A root at the top of the drive ("/", "D:\\") ends in a separator of its own.
    EXPECT_EQ(photos_in_root(root.root_path(), {root / "a" / "IMG_0001.JPG"}),
              std::vector<fs::path>{root / "a" / "IMG_0001.JPG"});
#ifndef _WIN32
    // Where the file system tells letter case apart, so does the selection.
    touch(tmp.path() / "onedrive" / "f.jpg");
    EXPECT_TRUE(photos_in_root(root, {tmp.path() / "onedrive" / "f.jpg"}).empty());
#endif
}

// K_1, a file and a link out of the root stand in the share area from the fixture.
TEST_F(SharePaths, UnrecordedShareFoldersAreTheFoldersThatNoRecordNames) {
    for (const char* name : {"Kunde A_20240305_090407_012345", "Grüße Äpfel_2", "Z_3", "B_4"}) {
        fs::create_directories(share / from_utf8(name) / "preview");
    }
    // A plain file in the share area is not a share folder and must not turn up in the results,
    // just like the link that leads out.
    touch(share / "desktop.ini");
    struct Case {
        const char* what;
        std::vector<std::string> recorded;
        std::vector<std::string> unrecorded;
    };
    // Records are compared as normalised paths, so backslashes and a trailing slash still match. A
    // record for a folder that is gone, one outside the share area and an empty one are passed
    // over without an exception. The results come sorted by name, not in the order of creation.
    const Case cases[] = {
        {"no records",
         {},
         {"B_4", "Grüße Äpfel_2", "K_1", "Kunde A_20240305_090407_012345", "Z_3"}},
        {"some recorded, in every writing a record may hold",
         {"/Bilder/Share/K_1", "\\Bilder\\Share\\Z_3", "/Bilder/Share/Grüße Äpfel_2/",
          "/Bilder/Share/Weg_9", "/Bilder/Other", ""},
         {"B_4", "Kunde A_20240305_090407_012345"}},
        {"all recorded",
         {"/Bilder/Share/K_1", "/Bilder/Share/Z_3", "/Bilder/Share/Grüße Äpfel_2",
          "/Bilder/Share/B_4", "/Bilder/Share/Kunde A_20240305_090407_012345"},
         {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unrecorded_share_folders(root, c.recorded), c.unrecorded) << c.what;
    }
    // A root that does not exist, or an empty one, gives an empty list instead of an exception.
    EXPECT_TRUE(unrecorded_share_folders(tmp.path() / "fehlt", {}).empty());
    EXPECT_TRUE(unrecorded_share_folders("", {}).empty());
}

TEST(UnrecordedShareFolders, OneLineNamesTheFirstThreeAndCountsAll) {
    EXPECT_EQ(unrecorded_share_folders_line({"A_1"}),
              "Freigabe-Ordner ohne Eintrag im Verlauf: 1 (A_1) – in OneDrive unter Bilder/Share "
              "prüfen und bei Bedarf löschen.");
    // With 250 folders the line names three and counts the other 247, so its length stays bounded
    // however many there are.
    std::vector<std::string> many;
    for (int i = 0; i < 250; ++i) {
        many.push_back("F_" + std::to_string(i));
    }
    EXPECT_EQ(unrecorded_share_folders_line(many),
              "Freigabe-Ordner ohne Eintrag im Verlauf: 250 (F_0, F_1, F_2 und 247 weitere) – in "
              "OneDrive unter Bilder/Share prüfen und bei Bedarf löschen.");
}

}  // namespace
}  // namespace parvelo
