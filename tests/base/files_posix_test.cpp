// SPDX-License-Identifier: MIT
// The private temporary folder on POSIX: mode 0700 and unique, gone with its content.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/files.h"
#include "base/utf8.h"

namespace {

namespace fs = std::filesystem;

// Two folders with the same prefix exist side by side, so each has to add something unique to it.
// The second prefix takes non-ASCII text down the same path.
TEST(PrivateTempFolder, OnlyTheUserCanOpenItAndItGoesWithItsContent) {
    for (const std::string prefix : {"parvelo-files-", "Grüße Ωμέγα 写真 📷 "}) {
        SCOPED_TRACE(prefix);
        // Kept outside the block, since the path is needed after both folder objects are
        // destroyed.
        fs::path gone;
        {
            const parvelo::files::TempFolder a(prefix);
            const parvelo::files::TempFolder b(prefix);
            EXPECT_NE(a.path(), b.path());
            EXPECT_EQ(static_cast<int>(fs::status(a.path()).permissions()), 0700);
            // canonical resolves links in the temporary directory's own path, so the folder must
            // report a resolved parent.
            EXPECT_EQ(a.path().parent_path(), fs::canonical(fs::temp_directory_path()));
            EXPECT_EQ(parvelo::to_utf8(a.path().filename()).rfind(prefix, 0), 0u);
            EXPECT_TRUE(fs::is_empty(a.path()));
            // A file in a subfolder means that removal has to be recursive.
            fs::create_directories(a.path() / "Unterordner");
            std::ofstream(a.path() / "Unterordner" / "Bild.jpg") << "x";
            gone = a.path();
        }
        EXPECT_FALSE(fs::exists(gone));
    }
}

}  // namespace
