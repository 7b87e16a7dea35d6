// SPDX-License-Identifier: MIT
#include "workflows/photo_drop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/temp_dir.h"
#include "workflows/share_preview.h"

namespace fs = std::filesystem;

namespace parvelo {
namespace {

// Runs dropped_photos and first_preview on small trees of one-byte files and compares the returned
// paths, their order included. The fixture builds its tree and two links anew for each test, with
// a Desktop folder beside the root so that paths can lie outside it. The preview test builds a
// tree of its own. Both functions get the root as an argument, and an empty root has to give an
// empty result.
class Drop : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name :
             {"OneDrive/a/b.jpg", "OneDrive/a/A.PNG", "OneDrive/a/c.heic", "OneDrive/a/notes.txt",
              "OneDrive/a/sub/deep.jpg", "OneDrive/top.jpg", "Desktop/out.jpg"}) {
            tmp.write(name, "x");
        }
        // Where no links can be made, the two names are missing files, which are not taken either.
        test_support::make_symlink(tmp / "Desktop" / "out.jpg", root / "a" / "link_out.jpg");
        // The reverse of the link above: the name lies outside the root and the target inside. The
        // first case expects it to be refused.
        test_support::make_symlink(root / "top.jpg", tmp / "Desktop" / "link_in.jpg");
    }
    // Has to stay above root, whose initializer reads it.
    test_support::TempDir tmp;
    fs::path root = tmp / "OneDrive";
};

TEST_F(Drop, TakesFilesAndTheFolderPhotosByNameByThePickersRulesEachOnce) {
    const fs::path a = root / "a";
    struct Case {
        const char* what;
        std::vector<fs::path> dropped, listed, added;
    };
    // In the third case b.jpg comes first because it was dropped before its folder. The spelling
    // through ".." counts as the same photo, top.jpg is listed already, so the folder adds just
    // A.PNG and c.heic.
    const Case cases[] = {
        {"files by the picker's rules",
         {root / "top.jpg", tmp / "Desktop" / "out.jpg", a / "notes.txt", tmp / "Desktop",
          tmp / "Desktop" / "link_in.jpg", root / "gone.jpg"},
         {},
         {root / "top.jpg"}},
        // Byte order of the names: capitals first; the sub-folder is not entered, the link out
        // of the root is judged by its target.
        {"a folder", {a}, {}, {a / "A.PNG", a / "b.jpg", a / "c.heic"}},
        {"the same photo twice and one listed already",
         {a / "b.jpg", root / "top.jpg", root / "a" / ".." / "a" / "b.jpg", a},
         {root / "top.jpg"},
         {a / "b.jpg", a / "A.PNG", a / "c.heic"}},
        {"everything listed", {a}, {a / "A.PNG", a / "b.jpg", a / "c.heic"}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dropped_photos(root, c.dropped, c.listed), c.added) << c.what;
    }
    EXPECT_TRUE(dropped_photos({}, {root / "top.jpg", a}, {}).empty()) << "no root";
}

TEST(FirstPreview, TakesTheFirstPreviewByNameOfTheSharesLocalFolder) {
    test_support::TempDir tmp;
    const fs::path root = tmp / "OneDrive";
    const fs::path share = root / "Bilder" / "Share";
    // 0.webp.part and 0.txt sort before a.webp, so a choice by name alone would return one of
    // them.
    for (const char* name : {"K_1/preview/b.webp", "K_1/preview/a.webp", "K_1/preview/0.webp.part",
                             "K_1/preview/0.txt", "K_1/0.webp", "K_2/a.jpg", "K_3/preview/x.jpg"}) {
        tmp.write(fs::path("OneDrive/Bilder/Share") / name, "x");
    }
    fs::create_directories(share / "K_1" / "preview" / "0.webp");  // a folder, no preview
    fs::create_directories(root / "Bilder" / "Other" / "preview");
    tmp.write("OneDrive/Bilder/Other/preview/a.webp", "x");

    EXPECT_EQ(first_preview(root, "/Bilder/Share/K_1"), share / "K_1" / "preview" / "a.webp");
    // K_2 has no preview folder, K_3 has one without a webp file, and Gone does not exist. Other
    // has a preview but lies outside Share, also when reached through "..".
    for (const char* none : {"/Bilder/Share/K_2", "/Bilder/Share/K_3", "/Bilder/Share/Gone",
                             "/Bilder/Other", "/Bilder/Share/../Other"}) {
        EXPECT_EQ(first_preview(root, none), std::nullopt) << none;
    }
    EXPECT_EQ(first_preview({}, "/Bilder/Share/K_1"), std::nullopt);
}

}  // namespace
}  // namespace parvelo
