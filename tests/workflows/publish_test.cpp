// SPDX-License-Identifier: MIT
// The cloud half of the create action over a drive in memory and a real history file: every
// end of it, with its line, the requests made, the record and the link handed over.
#include "workflows/publish.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/db.h"
#include "fake_drive.h"
#include "test_support/temp_dir.h"
#include "workflows/sharing.h"

namespace parvelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::DriveState;
using testing::FakeDrive;

// What a publication works on: a share folder under a OneDrive folder, a drive that shows it
// as item "F1", and a history that was usable at start-up.
struct World {
    // Declared first because the history file's path and the history are built from it in this
    // order. Members are destroyed in reverse, so the history goes before the folder that holds
    // its file.
    test_support::TempDir tmp;
    fs::path history_file = tmp / "share_history.db";
    ShareHistory history{history_file};
    PublishRequest request;
    // Shared with each FakeDrive that sign_in hands out. The publication owns its drive, but the
    // state stays here, so a row can prepare it beforehand and the test can read the calls
    // afterwards.
    std::shared_ptr<DriveState> drive = std::make_shared<DriveState>();
    // When set, sign_in throws this text and no drive is created.
    std::optional<std::string> sign_in_error;
    std::vector<std::string> lines;
    // A list rather than a single value, so that a link handed over twice would be noticed.
    std::vector<std::string> handed_over;
    // A fixed clock makes expiry and record time predictable. It stands one microsecond before
    // midnight UTC, so seven days ahead must read 2024-02-07T23:59:59Z, with the fraction cut.
    const system_clock::time_point wall = sys_days{year{2024} / 1 / 31} + hours(23) + minutes(59) +
                                          seconds(59) + microseconds(999999);

    // The starting point is a publication that succeeds: the folder exists on disk, the drive
    // knows it, and the history is open. Each row then changes just what its case needs.
    World() {
        request.onedrive = tmp / "OneDrive";
        request.share_folder = request.onedrive / "Bilder" / "Share" / "K_1";
        fs::create_directories(request.share_folder);
        drive->items["/Bilder/Share/K_1"] = "F1";
        // An ASSERT needs a function that returns void, so a constructor has to make do with
        // EXPECT.
        EXPECT_TRUE(history.open([](const std::string&) {}));
    }

    // The steps capture this object by pointer and are used just within this call. What they
    // observe ends up in the members, where the test compares it.
    Published publish() {
        PublishSteps steps;
        steps.sign_in = [this]() -> std::unique_ptr<graph::Drive> {
            if (sign_in_error) {
                throw std::runtime_error(*sign_in_error);
            }
            return std::make_unique<FakeDrive>(drive);
        };
        // Noted among the drive's own calls, so the comparison also proves that the wait is
        // announced before the first request.
        steps.waiting_for_cloud = [this] { drive->calls.push_back("waiting"); };
        steps.wall_now = [this] { return wall; };
        steps.hand_over = [this](const std::string& url) { handed_over.push_back(url); };
        steps.log = [this](const std::string& line) { lines.push_back(line); };
        return publish_share_folder(request, history, steps);
    }
};

// The scope comes before the type here, but graph::Link takes the type first. Both are strings, so
// a swapped pair would compile without a complaint.
graph::Permission link_permission(const char* id, const char* scope, const char* type,
                                  const char* url) {
    return graph::Permission{id, graph::Link{type, scope, url}};
}

// The defaults describe a newly made anonymous link, so a row for one gives just the address and
// the type. Rows that end with an existing link also name its permission.
struct Recorded {
    std::string web_url;
    std::string link_type;
    std::string permission_id = "L1";  // the fake drive's first new link
    std::string scope = "anonymous";
};

// One way a publication can end. The arrange step runs on a finished World before the publication
// starts, and the other members say what must be found afterwards.
struct Row {
    const char* name;
    std::function<void(World&)> arrange;
    Published end;
    // The lines written; one that ends in "*" is the beginning of its line.
    std::vector<std::string> lines;
    std::vector<std::string> calls;  // of the drive, "waiting" when the wait was shown
    std::optional<Recorded> record;  // the one record in the history afterwards, if any
    // No value means that nothing was handed over, which differs from an empty address that was.
    std::optional<std::string> handed_over;
};

// GoogleTest finds this overload by the argument's namespace and uses it to show a failing row by
// its name instead of its raw bytes.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

// The whole text is compared, so changing the arguments of the wait in the publication means
// changing them here.
const std::string WAIT = "wait_until_exists /Bilder/Share/K_1 60 2";
const std::string WAITING = "Warte auf Cloud-Sync …";

class Publishing : public ::testing::TestWithParam<Row> {};

TEST_P(Publishing, EndsWithItsLineRequestsRecordAndHandOver) {
    const Row& row = GetParam();
    World world;
    if (row.arrange) {
        row.arrange(world);
    }
    const auto& drive = world.drive;
    const Published end = world.publish();

    EXPECT_EQ(end, row.end);
    // This leans on the order of the enumerators in Published: the share list is reloaded for
    // link_failed and for those declared after it. A new value put in the wrong place would break
    // the rule.
    EXPECT_EQ(reloads_share_list(end), row.end >= Published::link_failed);
    // An ASSERT, because the loop below indexes both lists with the same counter.
    ASSERT_EQ(world.lines.size(), row.lines.size()) << ::testing::PrintToString(world.lines);
    for (std::size_t i = 0; i < row.lines.size(); ++i) {
        const std::string& want = row.lines[i];
        // The test for empty comes first, since back() on an empty string is undefined.
        if (!want.empty() && want.back() == '*') {
            // Searching backwards from position 0 can match just at the start, so a result of 0
            // means "begins with". The star itself is cut off before the comparison.
            EXPECT_EQ(world.lines[i].rfind(want.substr(0, want.size() - 1), 0), 0u)
                << world.lines[i];
        } else {
            EXPECT_EQ(world.lines[i], want);
        }
    }
    // Order and number count too: an extra request, or one made after the publication should have
    // stopped, fails the row.
    EXPECT_EQ(drive->calls, row.calls);
    EXPECT_EQ(world.handed_over.empty() ? std::nullopt : std::optional(world.handed_over.at(0)),
              row.handed_over);
    EXPECT_LE(world.handed_over.size(), 1u);

    // One row makes the history unusable, another puts a folder in place of its file. Neither
    // leaves a database to read.
    if (world.history.unusable() || !fs::is_regular_file(world.history_file)) {
        return;  // the row took the history away
    }
    // Read from the file itself rather than through the history object, so that just what was
    // really stored counts.
    const auto records = db::list_shares(world.history_file);
    if (!row.record) {
        EXPECT_TRUE(records.empty());
        return;
    }
    ASSERT_EQ(records.size(), 1u);
    const db::ShareRecord& rec = records[0];
    EXPECT_EQ(rec.item_id, "F1");
    EXPECT_EQ(rec.path, "/Bilder/Share/K_1");
    EXPECT_EQ(rec.web_url, row.record->web_url);
    // A missing permission id reads as "?", which no row expects, so it cannot pass unnoticed.
    EXPECT_EQ(rec.permission_id.value_or("?"), row.record->permission_id);
    EXPECT_EQ(rec.link_type.value_or(""), row.record->link_type);
    EXPECT_EQ(rec.scope.value_or(""), row.record->scope);
    // The record holds local time, while the expiry sent to the drive is UTC, though both come
    // from the same clock value.
    EXPECT_EQ(rec.created_at.value_or(""), local_iso_seconds(world.wall));
    EXPECT_EQ(rec.drive_id.value_or(""), "drive-1");
}

const std::string NEW = "https://1drv.ms/neu";

INSTANTIATE_TEST_SUITE_P(
    Ends, Publishing,
    ::testing::Values(
        Row{"sign_in_fails",
            [](World& w) { w.sign_in_error = "Schlüsselbund gesperrt"; },
            Published::not_signed_in,
            {"OAuth fehlgeschlagen: Schlüsselbund gesperrt"},
            {},
            std::nullopt,
            std::nullopt},
        Row{"folder_outside_the_onedrive_folder",
            [](World& w) {
                // The folder is really created, so the refusal is due to its place outside the
                // OneDrive folder and not to its absence. Signing in has succeeded by then, yet no
                // request is made.
                w.request.share_folder = w.tmp / "Desktop" / "K_1";
                fs::create_directories(w.request.share_folder);
            },
            Published::no_drive_path,
            {"Cloud-Pfad nicht bestimmbar: *"},
            {},
            std::nullopt,
            std::nullopt},
        Row{"look_up_during_the_wait_fails",
            [](World& w) { w.drive->failing = "wait_until_exists"; },
            Published::wait_failed,
            {WAITING,
             "Abfrage in OneDrive fehlgeschlagen: wait_until_exists fehlgeschlagen (HTTP 503)"},
            {"waiting", WAIT},
            std::nullopt,
            std::nullopt},
        Row{"sync_wait_times_out",
            [](World& w) { w.drive->items.clear(); },
            Published::not_synced,
            {WAITING, "Timeout: Ordner noch nicht in OneDrive sichtbar."},
            {"waiting", WAIT},
            std::nullopt,
            std::nullopt},
        Row{"new_edit_link_with_thirty_days",
            [](World& w) {
                // Rights index 1 asks for "edit" and expiry index 2 for thirty days, which from 31
                // January 2024 ends on 1 March, as the expected create_link call shows.
                w.request.rights_index = 1;
                w.request.expiry_index = 2;
            },
            Published::recorded,
            {WAITING, "Link: " + NEW},
            {"waiting", WAIT, "drive_id", "list_permissions F1",
             "create_link F1 edit 2024-03-01T23:59:59Z"},
            Recorded{NEW, "edit"},
            NEW},
        Row{"reuses_the_first_anonymous_link_of_the_type_whatever_its_expiry",
            [](World& w) {
                // Seven days are asked for, but no create_link follows: the existing link is taken
                // as it is, and the chosen expiry is not applied to it.
                w.request.expiry_index = 1;
                // The entries are passed over in turn: P0 has no link, P1 is for editing, P2 is
                // limited to the organization. P3 is the first that fits, and P4, which fits as
                // well, must not replace it.
                w.drive->permissions["F1"] = {
                    graph::Permission{"P0", std::nullopt},  // a person's access, no link
                    link_permission("P1", "anonymous", "edit", "https://1drv.ms/edit"),
                    link_permission("P2", "organization", "view", "https://1drv.ms/org"),
                    link_permission("P3", "anonymous", "view", "https://1drv.ms/view"),
                    link_permission("P4", "anonymous", "view", "https://1drv.ms/view2"),
                };
            },
            Published::recorded,
            {WAITING, "Link: https://1drv.ms/view"},
            {"waiting", WAIT, "drive_id", "list_permissions F1"},
            Recorded{"https://1drv.ms/view", "view", "P3"},
            "https://1drv.ms/view"},
        // A link of the parents (Bilder shared with anyone on the web) would give the customer
        // all of Bilder: never reused, on either kind of drive.
        Row{"a_parents_link_on_a_personal_drive_is_never_reused",
            [](World& w) {
                w.drive->items["/Bilder"] = "B";
                w.drive->items["/Bilder/Share"] = "S";
                // Both parents carry links with exactly the wanted scope and type, so just their
                // origin can rule them out. The new link's address in the record shows that
                // neither was taken.
                w.drive->permissions["B"] = {
                    link_permission("PB", "anonymous", "view", "https://1drv.ms/bilder")};
                w.drive->permissions["S"] = {
                    link_permission("PS", "anonymous", "view", "https://1drv.ms/share")};
            },
            Published::recorded,
            {WAITING, "Link: " + NEW},
            {"waiting", WAIT, "drive_id", "list_permissions F1", "create_link F1 view -"},
            Recorded{NEW, "view"},
            NEW},
        Row{"a_work_drive_takes_nothing_from_the_listing_and_asks_the_drive",
            [](World& w) {
                // On this type of drive the permissions are not listed at all; create_link is
                // called straight away.
                w.drive->type = "business";
                w.drive->items["/Bilder"] = "B";
                w.drive->permissions["B"] = {
                    link_permission("PB", "anonymous", "view", "https://1drv.ms/bilder")};
                // The drive answers create_link with the folder's existing link, so the record
                // must hold P1 and that address, not the id and address of a new link.
                w.drive->permissions["F1"] = {
                    link_permission("P1", "anonymous", "view", "https://1drv.ms/eigen")};
            },
            Published::recorded,
            {WAITING, "Link: https://1drv.ms/eigen"},
            {"waiting", WAIT, "drive_id", "create_link F1 view -"},
            Recorded{"https://1drv.ms/eigen", "view", "P1"},
            "https://1drv.ms/eigen"},
        Row{"an_organization_link_on_a_work_drive",
            [](World& w) {
                w.drive->type = "business";
                // With anonymous links forbidden, success proves that the organization scope was
                // really sent.
                w.drive->anonymous_links_forbidden = true;
                // Index 3 stands for editing within the organization, as the expected call shows,
                // so the index decides the scope as well as the type.
                w.request.rights_index = 3;
                w.request.expiry_index = 1;
            },
            Published::recorded,
            {WAITING, "Link: " + NEW},
            {"waiting", WAIT, "drive_id", "create_link F1 edit 2024-02-07T23:59:59Z organization"},
            Recorded{NEW, "edit", "L1", "organization"},
            NEW},
        Row{"the_organization_forbids_links_for_anyone",
            [](World& w) {
                w.drive->type = "business";
                // The refusal comes from create_link itself, after the drive id was fetched. The
                // line puts the advice first and keeps the drive's own error text in brackets at
                // the end.
                w.drive->anonymous_links_forbidden = true;
            },
            Published::link_failed,
            {WAITING,
             "Link-Erstellung fehlgeschlagen: Ihre Organisation erlaubt keine Links für „Jeder mit "
             "dem Link“. Wählen Sie bei den Rechten „Personen in meiner Organisation“ oder bitten "
             "Sie Ihre IT-Abteilung, solche Links zuzulassen (OneDrive verweigert den Zugriff "
             "(create_link, HTTP 403, accessDenied))"},
            {"waiting", WAIT, "drive_id", "create_link F1 view -"},
            std::nullopt,
            std::nullopt},
        Row{"a_link_of_the_other_type_is_not_reused",
            [](World& w) {
                // Rights are left at their default, which asks for "view". Reusing this link would
                // give the customer more than was chosen.
                w.drive->permissions["F1"] = {
                    link_permission("P1", "anonymous", "edit", "https://1drv.ms/edit")};
            },
            Published::recorded,
            {WAITING, "Link: " + NEW},
            {"waiting", WAIT, "drive_id", "list_permissions F1", "create_link F1 view -"},
            Recorded{NEW, "view"},
            NEW},
        Row{"unusable_history_makes_no_link",
            [](World& w) {
                // Overwrites the file that World opened with bytes that are no database. The calls
                // end after the wait, so the history is checked before the drive id is asked for
                // and before a link could go live without a record.
                w.tmp.write("share_history.db", std::string(6000, 'x'));
                // Opening again is what makes the history notice the damage; from then on it
                // reports itself as unusable.
                EXPECT_FALSE(w.history.open([](const std::string&) {}));
            },
            Published::link_failed,
            {WAITING, "Link-Erstellung fehlgeschlagen: Verlauf nicht nutzbar: *"},
            {"waiting", WAIT},
            std::nullopt,
            std::nullopt},
        Row{"without_the_drive_id_no_link_is_made",
            [](World& w) { w.drive->failing = "drive_id"; },
            Published::link_failed,
            {WAITING, "Link-Erstellung fehlgeschlagen: drive_id fehlgeschlagen (HTTP 503)"},
            {"waiting", WAIT, "drive_id"},
            std::nullopt,
            std::nullopt},
        Row{"link_creation_fails",
            [](World& w) { w.drive->failing = "create_link"; },
            Published::link_failed,
            {WAITING, "Link-Erstellung fehlgeschlagen: create_link fehlgeschlagen (HTTP 503)"},
            {"waiting", WAIT, "drive_id", "list_permissions F1", "create_link F1 view -"},
            std::nullopt,
            std::nullopt},
        Row{"record_fails_after_the_link_is_live",
            [](World& w) {
                // The file became a folder after the start-up's check.
                fs::remove(w.history_file);
                // The history is not opened again, so it still counts as usable and the failure
                // comes just when the record is written. The link exists by then, so it is still
                // handed over and its address is put in the line for the user.
                fs::create_directory(w.history_file);
            },
            Published::not_recorded,
            {WAITING, "Link erstellt, aber nicht im Verlauf gespeichert: " + NEW + " (*"},
            {"waiting", WAIT, "drive_id", "list_permissions F1", "create_link F1 view -"},
            std::nullopt,
            NEW},
        Row{"answer_without_url_is_recorded_empty",
            [](World& w) { w.drive->new_link_url.clear(); },
            Published::recorded,
            {WAITING, "Link: "},
            {"waiting", WAIT, "drive_id", "list_permissions F1", "create_link F1 view -"},
            Recorded{"", "view"},
            ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace parvelo
