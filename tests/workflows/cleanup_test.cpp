// SPDX-License-Identifier: MIT
// The history cleanup over a drive in memory and a real history file: the share area listed
// once, look-ups by id only for the shares the listing lacks, and which records stay.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/db.h"
#include "fake_drive.h"
#include "test_support/temp_dir.h"
#include "workflows/share_history.h"

namespace parvelo {
namespace {

using testing::DriveState;
using testing::FakeDrive;

struct History {
    test_support::TempDir tmp;
    ShareHistory history{tmp / "share_history.db"};
    std::shared_ptr<DriveState> drive = std::make_shared<DriveState>();

    History() {
        EXPECT_TRUE(history.open([](const std::string&) {}));
    }
    void record(const std::string& item_id, const std::string& path,
                const std::string& drive_id = "drive-1") {
        history.record(item_id, path, "https://1drv.ms/" + item_id, "view", "2024-03-05T09:04:07",
                       drive_id);
    }
    std::set<std::string> kept() const {
        std::set<std::string> paths;
        for (const auto& rec : history.records()) {
            paths.insert(rec.path);
        }
        return paths;
    }
    std::vector<std::string> lines;
    std::vector<std::string> followed;  // "renamed {id} {path}", "moved out {id} {path}"
    void clean_up() {
        FakeDrive fake(drive);
        CleanupSteps follow;
        follow.log = [this](const std::string& line) { lines.push_back(line); };
        follow.renamed = [this](std::int64_t, const std::string& at) {
            followed.push_back("renamed " + at);
        };
        follow.moved_out = [this](std::int64_t, const std::string& at) {
            followed.push_back("moved out " + at);
        };
        history.clean_up(fake, nullptr, follow);
    }
};

TEST(ListingCleanup, TheListingAnswersForEveryShareAndOnlyAGoneItemIsDropped) {
    History h;
    h.record("F-present", "/Bilder/Share/present");
    h.record("F-gone", "/Bilder/Share/gone");
    h.record("F-renamed", "/Bilder/Share/renamed");  // "umbenannt" now: listed by its id
    h.record("F-moved", "/Bilder/Share/moved");      // and this one lies elsewhere
    h.record("F-new", "/Bilder/Share/again");        // made anew at its path: another id
    h.record("F-other", "/Bilder/Share/other", "drive-2");
    h.record("F-outside", "/Bilder/Alt/outside");  // not in the share area: by its path
    h.record("F-outside-gone", "/Bilder/Alt/weg");
    h.drive->items = {{"/Bilder/Share", "AREA"},
                      {"/Bilder/Share/present", "F-present"},
                      {"/Bilder/Share/umbenannt", "F-renamed"},
                      {"/Bilder/Archiv/moved", "F-moved"},
                      {"/Bilder/Share/again", "F-again-2"},
                      {"/Bilder/Alt/outside", "F-outside"}};
    h.clean_up();

    // The renamed share's record follows it; the one moved out of the area stays as it was.
    EXPECT_EQ(h.kept(), (std::set<std::string>{"/Bilder/Share/present", "/Bilder/Share/umbenannt",
                                               "/Bilder/Share/moved", "/Bilder/Share/again",
                                               "/Bilder/Share/other", "/Bilder/Alt/outside"}));
    EXPECT_EQ(h.followed, (std::vector<std::string>{"moved out /Bilder/Archiv/moved",
                                                    "renamed /Bilder/Share/umbenannt"}));
    EXPECT_EQ(h.lines,
              (std::vector<std::string>{
                  "Freigabe liegt nicht mehr im Freigabe-Ordner: /Bilder/Share/moved (jetzt "
                  "/Bilder/Archiv/moved); Löschen entfernt nur ihre Links.",
                  "Freigabe umbenannt: /Bilder/Share/renamed → /Bilder/Share/umbenannt"}));
    // One listing, a look-up by id for each share it lacks (the other drive's aside), and the
    // shares outside the area by their paths. The record made anew at its path counts as
    // present, as the look-up by path always had it.
    std::vector<std::string> calls = h.drive->calls;
    std::sort(calls.begin() + 2, calls.end());
    EXPECT_EQ(calls,
              (std::vector<std::string>{"drive_id", "list_children /Bilder/Share page 1",
                                        "look_up /Bilder/Alt/outside", "look_up /Bilder/Alt/weg",
                                        "look_up_item F-gone", "look_up_item F-moved"}));
}

TEST(ListingCleanup, AFailedListingOrLookUpKeepsTheRecord) {
    struct Row {
        const char* failing;
        std::set<std::string> kept;
    } rows[] = {
        // Throttled beyond the client's pauses: nothing the listing would answer for is dropped.
        {"list_children", {"/Bilder/Share/present", "/Bilder/Share/gone"}},
        {"look_up_item", {"/Bilder/Share/present", "/Bilder/Share/gone"}},
        {nullptr, {"/Bilder/Share/present"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.failing ? row.failing : "none");
        History h;
        h.record("F-present", "/Bilder/Share/present");
        h.record("F-gone", "/Bilder/Share/gone");
        h.drive->items = {{"/Bilder/Share", "AREA"}, {"/Bilder/Share/present", "F-present"}};
        if (row.failing != nullptr) {
            h.drive->throttled[row.failing] = 1;
        }
        h.clean_up();
        EXPECT_EQ(h.kept(), row.kept);
    }
}

TEST(ListingCleanup, AShareAreaOfManyFoldersTakesAFewRequests) {
    History h;
    h.drive->page_size = 200;
    h.drive->items["/Bilder/Share"] = "AREA";
    for (int i = 0; i < 330; ++i) {
        const std::string name = "/Bilder/Share/F" + std::to_string(i);
        h.record("I" + std::to_string(i), name);
        if (i % 10 != 3) {
            h.drive->items[name] = "I" + std::to_string(i);
        }
    }
    h.clean_up();
    EXPECT_EQ(h.kept().size(), 297u);
    EXPECT_EQ(std::count_if(h.drive->calls.begin(), h.drive->calls.end(),
                            [](const std::string& c) { return c.rfind("list_children", 0) == 0; }),
              2);
    EXPECT_EQ(h.drive->calls.size(), 1u + 2u + 33u);  // the drive, two pages, the 33 gone ones
}

}  // namespace
}  // namespace parvelo
