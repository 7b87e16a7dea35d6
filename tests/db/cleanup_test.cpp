// SPDX-License-Identifier: MIT
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

#include "base/progress.h"
#include "db/db.h"
#include "db_fixture.h"

namespace {

using test::DbFixture;

// The drive as the cleanup sees it: an answer per path, recorded in the order asked.
class FakeDrive : public parvelo::db::DriveLookup {
  public:
    std::function<parvelo::db::Presence(const std::string&)> answer;
    std::vector<std::string> asked;
    std::string id = "D1";

    std::string drive_id() override { return id; }

    parvelo::db::Presence presence(const std::string& drive_path) override {
        asked.push_back(drive_path);
        return answer(drive_path);
    }
};

class Cleanup : public DbFixture {
  protected:
    void SetUp() override {
        DbFixture::SetUp();
        parvelo::db::init_db(file);
        for (const char* name : {"A", "B", "C", "D", "E"}) {
            parvelo::db::add_share(std::string("I") + name, std::string("/Bilder/Share/") + name,
                                   "https://1drv.ms/" + std::string(name), "", "view", "anonymous",
                                   "2024-03-05T09:04:07", "D1", file);
        }
    }

    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& rec : parvelo::db::list_shares(file)) {
            out.push_back(rec.path);
        }
        return out;
    }

    const std::vector<std::string> all = {"/Bilder/Share/E", "/Bilder/Share/D", "/Bilder/Share/C",
                                          "/Bilder/Share/B", "/Bilder/Share/A"};
};

TEST_F(Cleanup, EveryRecordStaysWhenTheDriveGivesNoVerdict) {
    const std::pair<const char*, std::function<parvelo::db::Presence(const std::string&)>> rows[] =
        {
            {"unknown answers", [](const std::string&) { return parvelo::db::Presence::unknown; }},
            {"failing look-ups",
             [](const std::string&) -> parvelo::db::Presence {
                 throw std::runtime_error("offline");
             }},
        };
    for (const auto& [what, answer] : rows) {
        FakeDrive drive;
        drive.answer = answer;
        EXPECT_NO_THROW(parvelo::db::cleanup_missing(drive, file)) << what;
        EXPECT_EQ(paths(), all) << what;
        EXPECT_EQ(drive.asked, all) << what;  // every record tried, newest first
    }
}

TEST_F(Cleanup, ExactlyThePathsTheDriveReportsAsAbsentAreDropped) {
    const std::map<std::string, parvelo::db::Presence> answers = {
        {"/Bilder/Share/A", parvelo::db::Presence::present},
        {"/Bilder/Share/B", parvelo::db::Presence::absent},
        {"/Bilder/Share/C", parvelo::db::Presence::unknown},
        {"/Bilder/Share/D", parvelo::db::Presence::absent},
        {"/Bilder/Share/E", parvelo::db::Presence::present}};
    FakeDrive drive;
    drive.answer = [&](const std::string& path) { return answers.at(path); };
    const auto before = parvelo::db::list_shares(file);
    parvelo::db::cleanup_missing(drive, file);

    EXPECT_EQ(drive.asked, all);
    const auto after = parvelo::db::list_shares(file);
    ASSERT_EQ(after.size(), 3u);
    // E, C and A keep their numbers and their order.
    EXPECT_EQ(after[0].id, before[0].id);
    EXPECT_EQ(after[0].path, "/Bilder/Share/E");
    EXPECT_EQ(after[1].id, before[2].id);
    EXPECT_EQ(after[1].path, "/Bilder/Share/C");
    EXPECT_EQ(after[2].id, before[4].id);
    EXPECT_EQ(after[2].path, "/Bilder/Share/A");
}

TEST_F(Cleanup, ADatabaseFailureHalfwayKeepsEarlierDropsAndReachesTheCaller) {
    // Every path is gone; during the second look-up another process locks the database and
    // holds the lock past the store's busy time-out.
    std::unique_ptr<test::Locker> locker;
    FakeDrive drive;
    drive.answer = [&](const std::string&) {
        if (drive.asked.size() == 2) {
            locker = std::make_unique<test::Locker>(file);
        }
        return parvelo::db::Presence::absent;
    };
    try {
        parvelo::db::cleanup_missing(drive, file);
        ADD_FAILURE() << "the lock did not reach the caller";
    } catch (const parvelo::db::Error& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("gesperrt (delete_share: database is locked)"), std::string::npos)
            << text;
    }
    ASSERT_TRUE(locker);
    locker->release();
    EXPECT_EQ(drive.asked, (std::vector<std::string>{"/Bilder/Share/E", "/Bilder/Share/D"}));
    EXPECT_EQ(paths(), (std::vector<std::string>{"/Bilder/Share/D", "/Bilder/Share/C",
                                                 "/Bilder/Share/B", "/Bilder/Share/A"}));
}

// The counts the progress area shows, in the order they came.
struct CountLog : parvelo::Progress {
    std::vector<std::pair<std::size_t, std::size_t>> counts;
    void count(std::size_t done, std::size_t total) override { counts.emplace_back(done, total); }
    void tick() override {}
};

TEST_F(Cleanup, CountsEachShareBeforeItsLookUpAndACancelKeepsTheUnvisitedRecords) {
    FakeDrive drive;
    drive.answer = [](const std::string&) { return parvelo::db::Presence::present; };
    CountLog progress;
    parvelo::db::cleanup_missing(drive, file, &progress);
    EXPECT_EQ(progress.counts, (std::vector<std::pair<std::size_t, std::size_t>>{
                                   {0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));

    // Every path is gone, and the user cancels during the third look-up (a tick of the HTTP
    // request throws): the two dropped stay dropped, the three not visited to the end stay.
    drive.asked.clear();
    drive.answer = [&](const std::string&) {
        if (drive.asked.size() == 3) {
            throw parvelo::Cancelled{};
        }
        return parvelo::db::Presence::absent;
    };
    progress.counts.clear();
    EXPECT_THROW(parvelo::db::cleanup_missing(drive, file, &progress), parvelo::Cancelled);
    EXPECT_EQ(progress.counts,
              (std::vector<std::pair<std::size_t, std::size_t>>{{0, 5}, {1, 5}, {2, 5}}));
    EXPECT_EQ(paths(),
              (std::vector<std::string>{"/Bilder/Share/C", "/Bilder/Share/B", "/Bilder/Share/A"}));
}

// One history with records of the signed-in drive (D1), of another account's drive (D2) and
// from before drives were recorded (none), each answered present, absent or unknown.
TEST_F(DbFixture, OnlyTheSignedInDrivesRecordsAreDroppedAndOlderOnesAreClaimedWhenFound) {
    shell(std::string(test::CREATE_SHARES) +
          ";\n"
          "INSERT INTO shares VALUES (1,'I1','/Bilder/Share/old-present','u','','view',"
          "'anonymous','');\n"
          "INSERT INTO shares VALUES (2,'I2','/Bilder/Share/old-absent','u','','view',"
          "'anonymous','');\n"
          "INSERT INTO shares VALUES (3,'I3','/Bilder/Share/old-unknown','u','','view',"
          "'anonymous','');");
    parvelo::db::init_db(file);
    for (const std::string drive : {"D1", "D2"}) {
        for (const char* state : {"present", "absent", "unknown"}) {
            parvelo::db::add_share("I-" + drive + state, "/Bilder/Share/" + drive + "-" + state,
                                   "u", "", "view", "anonymous", "", drive, file);
        }
    }
    FakeDrive drive;
    drive.answer = [](const std::string& path) {
        return path.ends_with("-present")  ? parvelo::db::Presence::present
               : path.ends_with("-absent") ? parvelo::db::Presence::absent
                                           : parvelo::db::Presence::unknown;
    };
    parvelo::db::cleanup_missing(drive, file);

    // Another account's shares are not looked up: this drive cannot know them.
    EXPECT_EQ(drive.asked,
              (std::vector<std::string>{"/Bilder/Share/D1-unknown", "/Bilder/Share/D1-absent",
                                        "/Bilder/Share/D1-present", "/Bilder/Share/old-unknown",
                                        "/Bilder/Share/old-absent", "/Bilder/Share/old-present"}));
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& rec : parvelo::db::list_shares(file)) {
        kept.emplace_back(rec.path, rec.drive_id.value_or("(none)"));
    }
    EXPECT_EQ(kept, (std::vector<std::pair<std::string, std::string>>{
                        {"/Bilder/Share/D2-unknown", "D2"},
                        {"/Bilder/Share/D2-absent", "D2"},
                        {"/Bilder/Share/D2-present", "D2"},
                        {"/Bilder/Share/D1-unknown", "D1"},
                        {"/Bilder/Share/D1-present", "D1"},
                        {"/Bilder/Share/old-unknown", "(none)"},
                        {"/Bilder/Share/old-absent", "(none)"},
                        {"/Bilder/Share/old-present", "D1"},
                    }));

    // Claimed, the found one is judged as the signed-in drive's from now on.
    drive.asked.clear();
    drive.answer = [](const std::string&) { return parvelo::db::Presence::absent; };
    parvelo::db::cleanup_missing(drive, file);
    std::vector<std::string> left;
    for (const auto& rec : parvelo::db::list_shares(file)) {
        left.push_back(rec.path);
    }
    EXPECT_EQ(left,
              (std::vector<std::string>{"/Bilder/Share/D2-unknown", "/Bilder/Share/D2-absent",
                                        "/Bilder/Share/D2-present", "/Bilder/Share/old-unknown",
                                        "/Bilder/Share/old-absent"}));
}

// A drive whose look-ups overlap: every path is asked at once, and the answers come back in the
// order `arrival` gives (indexes into the paths), or up to a Cancelled after `cancel_after`.
class OverlappingDrive : public parvelo::db::DriveLookup {
  public:
    std::map<std::string, std::function<parvelo::db::Presence()>> answers;
    std::vector<std::size_t> arrival;
    std::size_t cancel_after = SIZE_MAX;
    std::vector<std::string> asked;

    std::string drive_id() override { return "D1"; }
    parvelo::db::Presence presence(const std::string&) override {
        ADD_FAILURE() << "looked up one at a time";
        return parvelo::db::Presence::unknown;
    }
    void presence_all(const std::vector<std::string>& paths, const Answered& answered) override {
        asked = paths;
        ASSERT_EQ(arrival.size(), paths.size());
        for (std::size_t n = 0; n < arrival.size(); ++n) {
            if (n == cancel_after) {
                throw parvelo::Cancelled{};
            }
            parvelo::db::Presence verdict = parvelo::db::Presence::unknown;
            try {
                verdict = answers.at(paths[arrival[n]])();
            } catch (const std::runtime_error&) {
            }
            answered(arrival[n], verdict);
        }
    }
};

// The records E (absent), D (a failing look-up), C (absent), B (unknown) and A (absent), in the
// history's order, with the answers arriving out of that order.
TEST_F(Cleanup, OverlappingAnswersAreAppliedInTheHistorysOrder) {
    using parvelo::db::Presence;
    std::map<std::string, std::function<Presence()>> answers = {
        {"/Bilder/Share/E", [] { return Presence::absent; }},
        {"/Bilder/Share/D", []() -> Presence { throw std::runtime_error("HTTP 500"); }},
        {"/Bilder/Share/C", [] { return Presence::absent; }},
        {"/Bilder/Share/B", [] { return Presence::unknown; }},
        {"/Bilder/Share/A", [] { return Presence::absent; }},
    };
    const std::vector<std::size_t> arrivals[] = {
        {4, 2, 0, 3, 1}, {1, 3, 4, 0, 2}, {0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}};
    for (const auto& arrival : arrivals) {
        std::filesystem::remove(file);
        SetUp();
        OverlappingDrive drive;
        drive.answers = answers;
        drive.arrival = arrival;
        std::vector<std::int64_t> dropped;
        parvelo::db::CleanupReport report;
        report.dropped = [&](std::int64_t id) {
            dropped.push_back(id);
            // Applied only after every newer record's answer: the database agrees at each drop.
            EXPECT_EQ(parvelo::db::list_shares(file).size(), 5 - dropped.size());
        };
        const auto before = parvelo::db::list_shares(file);
        CountLog progress;
        parvelo::db::cleanup_missing(drive, file, &progress, report);

        EXPECT_EQ(drive.asked, all);
        EXPECT_EQ(paths(), (std::vector<std::string>{"/Bilder/Share/D", "/Bilder/Share/B"}));
        EXPECT_EQ(dropped, (std::vector<std::int64_t>{before[0].id, before[2].id, before[4].id}));
        EXPECT_EQ(progress.counts, (std::vector<std::pair<std::size_t, std::size_t>>{
                                       {0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));
    }
}

TEST_F(Cleanup, ACancelAmidOverlappingAnswersKeepsEveryRecordNotYetApplied) {
    // Every path is gone; A, C and D answer before E, and the user cancels before E's answer.
    OverlappingDrive drive;
    for (const std::string& path : all) {
        drive.answers[path] = [] { return parvelo::db::Presence::absent; };
    }
    drive.arrival = {4, 2, 1, 0, 3};
    drive.cancel_after = 3;
    CountLog progress;
    EXPECT_THROW(parvelo::db::cleanup_missing(drive, file, &progress), parvelo::Cancelled);
    EXPECT_EQ(paths(), all);
    EXPECT_EQ(progress.counts, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 5}}));

    // Once E has answered as well, E, D and C go; A waits for B, which was still open.
    drive.cancel_after = 4;
    EXPECT_THROW(parvelo::db::cleanup_missing(drive, file, &progress), parvelo::Cancelled);
    EXPECT_EQ(paths(), (std::vector<std::string>{"/Bilder/Share/B", "/Bilder/Share/A"}));
}

TEST_F(Cleanup, WithoutTheSignedInDriveNothingIsLookedUpOrDropped) {
    struct NoDriveId : FakeDrive {
        std::string drive_id() override { throw std::runtime_error("OneDrive nicht erreichbar"); }
    } drive;
    drive.answer = [](const std::string&) { return parvelo::db::Presence::absent; };
    EXPECT_THROW(parvelo::db::cleanup_missing(drive, file), std::runtime_error);
    EXPECT_TRUE(drive.asked.empty());
    EXPECT_EQ(paths(), all);

    // With nothing recorded the drive is not asked at all.
    for (const auto& rec : parvelo::db::list_shares(file)) {
        parvelo::db::delete_share(rec.id, file);
    }
    EXPECT_NO_THROW(parvelo::db::cleanup_missing(drive, file));
}

}  // namespace
