// SPDX-License-Identifier: MIT
// A share folder far beyond 260 characters: a deep OneDrive root named like a company's, a long
// customer text, and the previews' temporary names beside them; made, listed, swept and deleted.
// (libvips is started by the test program's environment in share_folder_test.cpp.)
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/utf8.h"
#include "test_support/photos.h"
#include "test_support/temp_dir.h"
#include "workflows/paths.h"
#include "workflows/share_folder.h"
#include "workflows/share_preview.h"

namespace parvelo {
namespace {

namespace fs = std::filesystem;
using test_support::names_in;
using test_support::TempDir;

TEST(LongPaths, ShareFolderBeyond260Characters) {
    const TempDir dir;
    // Names with umlauts go through from_utf8: a narrow literal would take the ANSI code page.
    const fs::path onedrive =
        dir / "Benutzer mit einem recht langen Namen" / "Dokumente und Daten" /
        from_utf8("OneDrive - Gärtnerei Mustermann & Söhne GmbH & Co. KG Niederlassung Süd");
    const fs::path photos =
        onedrive / from_utf8("Fotos aus dem Frühjahr") / from_utf8("Kundenbesuch im großen Garten");
    AssembleInput in;
    in.base_share = onedrive / "Bilder" / "Share";
    in.customer =
        "Gartenbau und Landschaftspflege Ölmann – Anlage am Stadtpark, zweiter Abschnitt, "
        "Rückseite";
    in.started = std::chrono::system_clock::now();
    for (const char* name : {"IMG_20240305_090407_Blumenbeet_vor_dem_Haupteingang.jpg",
                             "IMG_20240305_090512_Teichanlage_mit_Seerosen.png"}) {
        in.photos.push_back(test_support::write_quadrants(photos / name, 64, 48));
    }
    const fs::path folder =
        in.base_share / from_utf8(share_folder_name(in.customer, folder_timestamp(in.started)));
    const fs::path preview_temp = files::temp_name_beside(
        folder / "preview" / "IMG_20240305_090512_Teichanlage_mit_Seerosen.webp");
    ASSERT_GT(preview_temp.native().size(), 300u) << "the fixture must go beyond MAX_PATH";

    std::vector<std::string> lines;
    const auto made = assemble_share_folder(in, [&](const std::string& l) { lines.push_back(l); });
    ASSERT_EQ(made, folder);
    EXPECT_EQ(lines, std::vector<std::string>{"Ordner erstellt: " + native_text(folder) +
                                              " | Dateien verlinkt: 2"});
    EXPECT_EQ(names_in(folder / "preview"),
              (std::vector<std::string>{"IMG_20240305_090407_Blumenbeet_vor_dem_Haupteingang.webp",
                                        "IMG_20240305_090512_Teichanlage_mit_Seerosen.webp"}));
    EXPECT_EQ(test_support::hard_link_count(in.photos[0]), 2u);
    // The share list's first preview, and the start-up's sweep of what a crash left there.
    EXPECT_EQ(first_preview(onedrive, to_rel(onedrive, folder)),
              folder / "preview" / "IMG_20240305_090407_Blumenbeet_vor_dem_Haupteingang.webp");
    std::ofstream(preview_temp, std::ios::binary) << "halb geschrieben";
    ASSERT_TRUE(fs::exists(preview_temp));
    EXPECT_EQ(remove_share_area_leftovers(in.base_share, [](const std::string&) {}), 1u);
    EXPECT_FALSE(fs::exists(preview_temp));

    files::remove_tree_ignoring_errors(in.base_share);
    EXPECT_FALSE(fs::exists(in.base_share));
    EXPECT_EQ(test_support::hard_link_count(in.photos[0]), 1u);
}

}  // namespace
}  // namespace parvelo
