// SPDX-License-Identifier: MIT
// The watch over a share's upload after its link is handed over: which photos it waits for, how
// long, and what each look at the drive (one listing of the folder) finds and says.
#include "workflows/upload_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fake_drive.h"
#include "test_support/temp_dir.h"
#include "workflows/publish.h"

namespace parvelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::DriveState;
using testing::FakeDrive;

// Plays uploads against a FakeDrive and checks what the watch concludes at chosen moments.
// watch_upload turns a local folder into photo names, a start and a patience; check_upload
// compares those names with the drive's listing, returns a count and whether the watch is over,
// and logs a line when it ends. Time is passed in and not measured, so half a minute of upload
// needs no waiting. The tests steer the drive and read its calls through a shared DriveState. The
// final test covers the step before, in which publishing passes its signed-in drive on.
const std::string FOLDER = "/Bilder/Share/K_1";

TEST(UploadWatch, TakesThePhotosOfTheShareFolderAndWaitsLongerForMore) {
    test_support::TempDir tmp;
    const fs::path share = tmp / "K_1";
    tmp.write("K_1/b.jpg", std::string(1'500'000, 'x'));
    // Written second but expected first, as the names come back sorted. The upper-case extension
    // still counts as a photo.
    tmp.write("K_1/a.HEIC", std::string(1'000'000, 'x'));
    tmp.write("K_1/preview/a.webp", "w");  // a preview, not a photo of the share
    tmp.write("K_1/Bilder.pdf", std::string(9'000'000, 'x'));  // an export
    // The name that a half-written c.jpg would have; it must not be waited for.
    tmp.write("K_1/" + files::temp_name_beside(share / "c.jpg").filename().string(), "t");
    const auto t0 = steady_clock::time_point{} + hours(5);

    const UploadWatch watch = watch_upload(FOLDER, share, t0);

    EXPECT_EQ(watch.folder, FOLDER);
    EXPECT_EQ(watch.photos, (std::vector<std::string>{"a.HEIC", "b.jpg"}));
    EXPECT_EQ(watch.started, t0);
    // The two photos add up to 2'500'000 bytes, three started megabytes, hence 120 + 3 * 2 = 126
    // s. Counting the PDF as well would give 11.5 MB and 144 s.
    EXPECT_EQ(watch.patience, upload_patience(2'500'000));
    // A folder that does not exist gives an empty list and no exception.
    EXPECT_TRUE(watch_upload(FOLDER, tmp / "gone", t0).photos.empty());
}

TEST(UploadWatch, PatienceGrowsWithEachStartedMegabyte) {
    struct Case {
        std::uintmax_t bytes;
        seconds patience;
    };
    // The base is 120 s, plus 2 s for each started 1'000'000 bytes. One byte more than a million
    // starts the second megabyte and gives 124 s; 500 full ones give 120 + 1000 s.
    for (const Case& c :
         {Case{0, seconds(120)}, Case{1, seconds(122)}, Case{1'000'000, seconds(122)},
          Case{1'000'001, seconds(124)}, Case{500'000'000, seconds(1120)}}) {
        EXPECT_EQ(upload_patience(c.bytes), c.patience) << c.bytes << " bytes";
    }
}

// Three photos on their way up, ten seconds each, and a preview folder beside them.
struct Uploading {
    // Declared before drive, which is built from it; likewise t0 comes before now and watch.
    // Members are initialised in this order.
    std::shared_ptr<DriveState> state = std::make_shared<DriveState>();
    FakeDrive drive{state};
    steady_clock::time_point t0 = steady_clock::time_point{} + hours(1);
    steady_clock::time_point now = t0;
    UploadWatch watch{FOLDER, {"a.jpg", "b.jpg", "c.jpg"}, t0, seconds(120)};
    std::vector<std::string> lines;

    Uploading() {
        // The lambda holds this and reads now at each call, so an Uploading must stay where it was
        // built and not be copied or moved.
        state->now = [this] { return now; };
        state->items[FOLDER] = "F1";
        state->items[FOLDER + "/preview"] = "P1";
        // a.jpg arrives at 10 s, b.jpg at 20 s and c.jpg at 30 s after t0.
        state->upload_one_by_one(FOLDER, {"a.jpg", "b.jpg", "c.jpg"}, t0, seconds(10));
    }
    UploadCheck check_at(seconds since_start) {
        // Set before the check, so that the drive and the watch see the same moment.
        now = t0 + since_start;
        return check_upload(watch, drive, now,
                            [this](const std::string& l) { lines.push_back(l); });
    }
};

TEST(UploadWatch, CountsThePhotosAsTheyArriveWithOneListingEach) {
    Uploading u;
    struct Step {
        seconds at;
        std::size_t present;
        bool over;
    };
    // A photo counts from the very second it arrives: 29 s still gives two, 30 s gives three and
    // ends the watch.
    for (const Step& s : {Step{seconds(0), 0, false}, Step{seconds(10), 1, false},
                          Step{seconds(29), 2, false}, Step{seconds(30), 3, true}}) {
        const UploadCheck check = u.check_at(s.at);
        EXPECT_EQ(check.present, s.present) << s.at.count() << " s";
        EXPECT_EQ(check.over, s.over) << s.at.count() << " s";
    }
    // The three earlier looks write nothing; only the one that ends the watch does.
    EXPECT_EQ(u.lines, std::vector<std::string>{"Upload fertig: alle 3 Fotos sind in OneDrive."});
    EXPECT_EQ(u.state->calls, std::vector<std::string>(4, "list_children " + FOLDER + " page 1"));
}

TEST(UploadWatch, ListsEveryPageOnceRatherThanLookingUpEachPhoto) {
    Uploading u;
    // The folder holds three photos and the preview folder, four entries, which makes two pages of
    // two.
    u.state->page_size = 2;
    const UploadCheck check = u.check_at(seconds(40));
    EXPECT_TRUE(check.over);
    EXPECT_EQ(u.state->calls, (std::vector<std::string>{"list_children " + FOLDER + " page 1",
                                                        "list_children " + FOLDER + " page 2"}));
}

TEST(UploadWatch, SaysHowManyAreMissingOnceItsPatienceIsUp) {
    Uploading u;
    // The limit itself is already too late: 14 s goes on, 15 s ends. By then only a.jpg has
    // arrived, so two of three are missing.
    u.watch.patience = seconds(15);
    EXPECT_FALSE(u.check_at(seconds(14)).over);
    const UploadCheck check = u.check_at(seconds(15));
    EXPECT_TRUE(check.over);
    EXPECT_EQ(check.present, 1u);
    ASSERT_EQ(u.lines.size(), 1u);
    EXPECT_EQ(u.lines[0],
              "Upload nicht fertig: 2 von 3 Fotos fehlen nach 15 s noch in OneDrive (der "
              "Sync-Client lädt sie weiter hoch; OneDrive-Client prüfen).");
}

TEST(UploadWatch, EndsWithALineWhenTheDriveFailsOrTheFolderIsGone) {
    {
        Uploading u;
        u.state->failing = "list_children";
        // One failed listing ends the watch, although 115 s of patience remain.
        EXPECT_TRUE(u.check_at(seconds(5)).over);
        EXPECT_EQ(u.lines,
                  std::vector<std::string>{
                      "Upload nicht weiter verfolgt: list_children fehlgeschlagen (HTTP 503)"});
    }
    {
        Uploading u;
        // Takes away the folder itself. That differs from a folder without photos, as at 0 s,
        // where the watch counts none and goes on.
        u.state->items.clear();
        u.state->uploading.clear();
        EXPECT_TRUE(u.check_at(seconds(5)).over);
        EXPECT_EQ(u.lines, std::vector<std::string>{
                               "Upload nicht weiter verfolgt: der Ordner ist nicht mehr "
                               "in OneDrive (/Bilder/Share/K_1)."});
    }
}

TEST(UploadWatch, PublicationHandsItsDriveToTheWatchAfterTheLink) {
    test_support::TempDir tmp;
    ShareHistory history{tmp / "share_history.db"};
    ASSERT_TRUE(history.open([](const std::string&) {}));
    PublishRequest request;
    request.onedrive = tmp / "OneDrive";
    // Lies below request.onedrive, and the part after that root is the drive path in FOLDER that
    // the watch receives.
    request.share_folder = request.onedrive / "Bilder" / "Share" / "K_1";
    fs::create_directories(request.share_folder);
    auto state = std::make_shared<DriveState>();
    state->items[FOLDER] = "F1";
    std::vector<std::string> order;
    SignedInDrive kept;
    PublishSteps steps;
    steps.sign_in = [&]() -> std::unique_ptr<graph::Drive> {
        return std::make_unique<FakeDrive>(state);
    };
    steps.wall_now = [] { return system_clock::time_point{} + hours(24 * 20000); };
    steps.hand_over = [&](const std::string&) { order.push_back("hand_over"); };
    // Takes the drive by value and moves it into kept, so it outlives the publish call.
    steps.watch_upload = [&](SignedInDrive drive, const std::string& path) {
        order.push_back("watch " + path);
        kept = std::move(drive);
    };
    steps.log = [](const std::string&) {};

    EXPECT_EQ(publish_share_folder(request, history, steps), Published::recorded);
    // The link is handed over first, so the user does not wait for the watch to begin.
    EXPECT_EQ(order, (std::vector<std::string>{"hand_over", "watch " + FOLDER}));
    ASSERT_TRUE(kept);
    // The drive must still answer after publish_share_folder has returned.
    EXPECT_TRUE(kept->list_children(FOLDER).has_value());
}

}  // namespace
}  // namespace parvelo
