// SPDX-License-Identifier: MIT
// The file layer on a real file system: files that take their target's place only when
// committed, what failures leave behind, and names outside any single code page.
#include "base/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using parvelo::from_utf8;
using parvelo::to_utf8;
using parvelo::files::ReplacingFile;
using parvelo::test_support::make_folder_link;
using parvelo::test_support::make_symlink;
using parvelo::test_support::NAMES_BEYOND_ONE_CODE_PAGE;
using parvelo::test_support::names_in;
using parvelo::test_support::read_file;
using parvelo::test_support::TempDir;

void write(ReplacingFile& file, const std::string& text) {
    file.write(text.data(), text.size());
}

// Turns an expected failure into its text, so that tests can compare messages.
// std::filesystem::filesystem_error derives from std::runtime_error and is caught too; an
// exception outside that family leaves the helper and fails the test. A step that succeeds gives a
// text that matches none of the expected messages.
std::string failure_of(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no failure)";
}

TEST(ReplacingFile, KeepsTheOldContentUntilCommitAndHasTheNewAfter) {
    // Several megabytes in pieces, so that the file is written in more than one go.
    std::string content;
    // Numbered lines make the pieces differ, so a lost, repeated or swapped one shows in the
    // comparison.
    for (int i = 0; content.size() < 3'000'000; ++i) {
        content += "Seite " + std::to_string(i) + "\n";
    }
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "over an existing file" : "a new file");
        const TempDir dir;
        const fs::path target = dir / "Bilder.pdf";
        if (existing) {
            dir.write("Bilder.pdf", "alt");
        }
        ReplacingFile file(target);
        // Just over 3,000,000 bytes make 45 full pieces of 65,536 and a shorter last one, which
        // substr cuts at the end of the text.
        for (std::size_t at = 0; at < content.size(); at += 65536) {
            write(file, content.substr(at, 65536));
        }
        // Next to its target, the staged file can take the target's place by a rename within one
        // file system.
        EXPECT_EQ(file.temp_path().parent_path(), dir.path());
#ifndef _WIN32
        // Windows opens the staged file for its writer alone, so nobody else reads it yet.
        EXPECT_TRUE(read_file(file.temp_path()) == content);  // no 3 MB in the report
#endif
        // Before the commit a new target must not exist at all, and an old one must still be there
        // with its content.
        EXPECT_EQ(fs::exists(target), existing);
        if (existing) {
            EXPECT_EQ(read_file(target), "alt");
        }
        file.commit();
        EXPECT_TRUE(read_file(target) == content);
        // The object is still alive here, so the staged name has to go with the commit itself and
        // not with the destructor.
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Bilder.pdf"});
    }
}

TEST(ReplacingFile, LeavesNothingBehindWithoutCommit) {
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "over an existing file" : "a new file");
        const TempDir dir;
        if (existing) {
            dir.write("Bilder.pdf", "alt");
        }
        // The listing is empty or holds just the old file, so the count inside the block goes from
        // 0 to 1 or from 1 to 2, and back after it.
        const std::vector<std::string> before = names_in(dir.path());
        {
            // Leaving the block runs the destructor without a commit, and that is what has to
            // delete the staged file.
            ReplacingFile file(dir / "Bilder.pdf");
            write(file, "halb geschrieben");
            EXPECT_EQ(names_in(dir.path()).size(), before.size() + 1);
        }
        EXPECT_EQ(names_in(dir.path()), before);
        if (existing) {
            EXPECT_EQ(read_file(dir / "Bilder.pdf"), "alt");
        }
    }
}

TEST(ReplacingFile, FailuresNameTheFileAndLeaveNothingBehind) {
    const TempDir dir;
    const fs::path missing = dir / "fehlt" / "Bilder.pdf";
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with this text. The reason after the bracket is left open, as it differs between systems.
    // The constructor alone has to fail here, since the folder for the staged file does not exist.
    EXPECT_EQ(
        failure_of([&] {
            ReplacingFile file(missing);
        }).rfind("Datei kann nicht angelegt werden: " + parvelo::native_text(missing) + " (", 0),
        0u);

    // A folder in the target's place: the finished file cannot take it.
    const fs::path taken = dir.write("Bilder.pdf/bleibt", "x").parent_path();
    // The object lives inside the lambda, so unwinding destroys it before the folder is listed
    // below. A staged file that outlived the failed commit would show up there as a second name.
    const std::string message = failure_of([&] {
        ReplacingFile file(taken);
        write(file, "neu");
        file.commit();
    });
    EXPECT_EQ(
        message.rfind("Datei kann nicht ersetzt werden: " + parvelo::native_text(taken) + " (", 0),
        0u)
        << message;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Bilder.pdf"});
    EXPECT_EQ(read_file(taken / "bleibt"), "x");

    // replace is called directly here, with a source that does not exist, and must report the
    // failure with the same words as a commit.
    EXPECT_NE(failure_of([&] {
                  parvelo::files::replace(dir / "nichts", dir / "Bilder.zip");
              }).find("Datei kann nicht ersetzt werden: "),
              std::string::npos);
}

TEST(Leftovers, TheTemporaryNameIsTheProgramsAndSkippedBySyncClients) {
    const TempDir dir;
    for (const std::string target : {"Bilder.pdf", "IMG_1 (2).webp", "Ä ü.zip"}) {
        SCOPED_TRACE(target);
        const ReplacingFile file(dir / from_utf8(target));
        const std::string name = to_utf8(file.temp_path().filename());
        EXPECT_TRUE(name.starts_with("~$parvelo-" + target + ".")) << name;
        EXPECT_TRUE(name.ends_with(".tmp")) << name;
        // The name a ReplacingFile picks and the test that cleanup relies on must agree, or files
        // left by a crash would stay for good.
        EXPECT_TRUE(parvelo::files::is_leftover_name(file.temp_path())) << name;
        // A second name for the same target must differ from the one in use, so that two writers
        // do not stage into the same file.
        EXPECT_NE(name, to_utf8(parvelo::files::temp_name_beside(dir / from_utf8(target))));
    }
}

TEST(Leftovers, RemovesTheProgramsLeftoversOnlyAndFollowsNoLink) {
    const TempDir dir;
    const TempDir outside;
    const fs::path folder = dir / "K_1";
    fs::create_directories(folder);
    // Made the way a crash leaves them: the replacing file's own name, never cleaned up.
    fs::path abandoned;
    {
        ReplacingFile file(folder / "Bilder.pdf");
        abandoned = file.temp_path();
    }
    // The destructor has just deleted the staged file, so the same name is filled again by hand to
    // stand for one that a crash left.
    std::ofstream(abandoned, std::ios::binary) << "halbes PDF";
    const fs::path staged = parvelo::files::temp_name_beside(folder / "Bilder.zip");
    const std::vector<std::string> leftovers = {
        to_utf8(abandoned.filename()),
        to_utf8(staged.filename()) + ".aB3xYz",  // libzip's file while it writes the archive
        ".Bilder.pdf.123456789",                 // earlier versions' names
        ".Bilder.zip.42.Q1w2E3",
        ".IMG_1.webp.7",
    };
    // These names miss the pattern by a detail. Nine digits after ".Bilder.pdf." mark a leftover,
    // ten do not; ".IMG_1.webp.7" goes, while ".notizen.txt.12" stays although it is built the
    // same way.
    const std::vector<std::string> kept = {
        "Bilder.pdf",
        "~$parvelo-Bilder.pdf.tmp",  // no number
        "~$parvelo-.12.tmp",         // no target
        "~$parvelo-Bilder.pdf.12x.tmp",
        "~$parvelo-Bilder.pdf.12.tmp.zu-lang",
        "parvelo-Bilder.pdf.12.tmp",
        "~$Angebot.docx",
        "Bilder.pdf.12.tmp",
        ".Bilder.pdf.1234567890",  // ten digits
#ifndef _WIN32
        ".Bilder.pdf.",  // Windows drops a name's trailing dot
#endif
        ".notizen.txt.12",
        "IMG_1.webp.7",
    };
    // The abandoned file is there already and keeps its content; the others are created now.
    for (const auto& name : leftovers) {
        if (!fs::exists(folder / from_utf8(name))) {
            dir.write(fs::path("K_1") / from_utf8(name), "rest");
        }
    }
    for (const auto& name : kept) {
        dir.write(fs::path("K_1") / from_utf8(name), "vom Benutzer");
    }
    // Named like leftovers, but a folder and links: they stay, and so does what they point to.
    fs::create_directories(folder / "~$parvelo-Ordner.1.tmp" / "inhalt");
    // The file outside has a leftover's name itself, so a cleanup that went through the folder
    // link below would find something to delete.
    const fs::path target = outside.write("~$parvelo-Bilder.pdf.5.tmp", "fremd");
    std::vector<std::string> expected = kept;
    expected.push_back("~$parvelo-Ordner.1.tmp");
    for (const auto& [to, name] : {std::pair{target, "~$parvelo-Bilder.pdf.6.tmp"},
                                   std::pair{outside.path(), "~$parvelo-Bilder.pdf.7.tmp"}}) {
        // A link that could not be made is not expected in the listing either, so the test still
        // holds on systems that refuse links.
        if (make_symlink(to, folder / name)) {
            expected.push_back(name);
        }
    }

    // The count has to be exact: five here, made up of the two current names and the three older
    // ones. Folders and links passed over must not be counted.
    EXPECT_EQ(parvelo::files::remove_leftovers(folder), leftovers.size());
    // The extra names were appended at the end, so the list has to be sorted before it can equal
    // the listing.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(folder), expected);
    for (const auto& name : kept) {
        EXPECT_EQ(read_file(folder / from_utf8(name)), "vom Benutzer") << name;
    }
    EXPECT_EQ(read_file(target), "fremd");
    EXPECT_EQ(names_in(outside.path()), std::vector<std::string>{"~$parvelo-Bilder.pdf.5.tmp"});
    // A second pass finds nothing more to remove, and a folder that does not exist gives 0 rather
    // than an exception.
    EXPECT_EQ(parvelo::files::remove_leftovers(folder), 0u);
    EXPECT_EQ(parvelo::files::remove_leftovers(dir / "fehlt"), 0u);
}

// A share folder with a junction (or link) to a folder of photos elsewhere, and a link to a
// file: the links go with the folder, what they point to stays whole.
TEST(Files, RemoveTreeRemovesLinksNotWhatTheyPointTo) {
    const TempDir dir;
    const fs::path photos = dir / "Fotos" / "Extras";
    dir.write("Fotos/Extras/IMG_1.jpg", "Original");
    const fs::path victim = dir / "Share" / "K_1";
    dir.write("Share/K_1/a.jpg", "Link");
    dir.write("Share/K_1/preview/a.webp", "Vorschau");
    std::string why;
    if (!make_folder_link(photos, victim / "Extras", why)) {
        GTEST_SKIP() << "this file system makes no folder link: " << why;
    }
    make_symlink(photos / "IMG_1.jpg", victim / "preview" / "IMG_1.jpg");

    parvelo::files::remove_tree_ignoring_errors(dir / "Share");
    EXPECT_FALSE(fs::exists(dir / "Share"));
    EXPECT_EQ(names_in(photos), std::vector<std::string>{"IMG_1.jpg"});
    EXPECT_EQ(read_file(photos / "IMG_1.jpg"), "Original");
    parvelo::files::remove_tree_ignoring_errors(dir / "fehlt");
}

TEST(Files, NamesOutsideOneCodePageForFoldersAndFiles) {
    const TempDir dir;
    for (const std::string& name : NAMES_BEYOND_ONE_CODE_PAGE) {
        SCOPED_TRACE(name);
        const fs::path folder = dir / from_utf8(name);
        fs::create_directory(folder);
        const fs::path target = folder / from_utf8(name + ".pdf");
        ReplacingFile file(target);
        write(file, name);
        // The same name serves as folder and as file, so a conversion that loses characters in
        // either place would break the read below.
        file.commit();
        EXPECT_EQ(read_file(target), name);

        const fs::path fresh = folder / from_utf8(name + " neu.txt");
        std::ofstream(fresh, std::ios::binary) << "neu";
        // The fresh file takes the target's place and loses its own name, so the folder ends up
        // with one file holding the new content.
        parvelo::files::replace(fresh, target);
        EXPECT_EQ(read_file(target), "neu");
        EXPECT_EQ(names_in(folder), std::vector<std::string>{name + ".pdf"});

        const parvelo::files::TempFolder temp(name + " ");
        EXPECT_EQ(to_utf8(temp.path().filename()).rfind(name + " ", 0), 0u);
    }
    // Sorting works on a copy, as the shared list of names must keep its order for other users.
    std::vector<std::string> sorted = NAMES_BEYOND_ONE_CODE_PAGE;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(names_in(dir.path()), sorted);
}

// A copy shares nothing with its original, whether the file system cloned it or copied the data.
TEST(CopyFileCheaply, TheCopyIsSeparateKeepsItsTimeAndNeverReplacesAFile) {
    const TempDir dir;
    const fs::path original = dir / from_utf8("Bäckerei Müller.jpg");
    std::ofstream(original, std::ios::binary) << std::string(200000, 'a') << "ende";
    const auto then = fs::last_write_time(original) - std::chrono::hours(48);
    fs::last_write_time(original, then);

    const fs::path copy = dir / from_utf8("Kopie Ω.jpg");
    parvelo::files::copy_file_cheaply(original, copy);
    EXPECT_EQ(read_file(copy), read_file(original));
    EXPECT_EQ(parvelo::test_support::hard_link_count(original), 1u);
    EXPECT_EQ(parvelo::test_support::hard_link_count(copy), 1u);
    EXPECT_EQ(fs::last_write_time(copy), then);
    std::ofstream(copy, std::ios::binary | std::ios::in) << "XYZ";
    EXPECT_EQ(read_file(original).substr(0, 3), "aaa");

    // An existing target stays as it is; a missing source leaves nothing behind.
    EXPECT_THROW(parvelo::files::copy_file_cheaply(original, copy), std::runtime_error);
    EXPECT_EQ(read_file(copy).substr(0, 3), "XYZ");
    const fs::path nothing = dir / "nichts.jpg";
    EXPECT_THROW(parvelo::files::copy_file_cheaply(dir / "fehlt.jpg", nothing), std::runtime_error);
    EXPECT_FALSE(fs::exists(nothing));
}

TEST(FileLock, OneHolderAtATimeAndTheFileStaysForTheNext) {
    const TempDir dir;
    const fs::path file = dir / "parvelo.lock";
    {
        const parvelo::files::FileLock first(file);
        EXPECT_TRUE(first.held());
        const parvelo::files::FileLock second(file);  // its own descriptor, as another process's
        // A lock that is already taken shows through held(), without an exception and without
        // waiting for the first holder.
        EXPECT_FALSE(second.held());
    }
    // What a holder leaves behind is only the file, and that locks no one out.
    EXPECT_TRUE(fs::exists(file));
    // Both earlier objects are gone by now, so the lock is free although its file still exists.
    const parvelo::files::FileLock again(file);
    EXPECT_TRUE(again.held());

    // Unlike a lock held by someone else, a lock file that cannot be created is an error and has
    // to throw.
    EXPECT_EQ(failure_of([&] { parvelo::files::FileLock(dir / "fehlt" / "parvelo.lock"); })
                  .rfind("Sperrdatei kann nicht angelegt werden: " +
                             to_utf8(dir / "fehlt" / "parvelo.lock") + " (",
                         0),
              0u);
}

}  // namespace
