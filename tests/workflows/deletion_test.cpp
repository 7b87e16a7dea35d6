// SPDX-License-Identifier: MIT
// The deletion of one recorded share over a drive in memory and a real history file: what is
// asked of the drive, and what becomes of the local folder and the record, at every end.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "db/db.h"
#include "fake_drive.h"
#include "test_support/temp_dir.h"
#include "workflows/share_deletion.h"

namespace parvelo {
namespace {

namespace fs = std::filesystem;
using testing::DriveState;
using testing::FakeDrive;

// One recorded share, K_1, on drive-1, with its local folder, as item "F1" in the cloud.
struct Recorded {
    // The order of the members matters: onedrive, folder and history are initialised from tmp, so
    // they must be declared after it. Destruction runs the other way, so history goes before tmp.
    test_support::TempDir tmp;
    fs::path onedrive = tmp / "OneDrive";
    fs::path folder = onedrive / "Bilder" / "Share" / "K_1";
    ShareHistory history{tmp / "share_history.db"};
    std::shared_ptr<DriveState> drive = std::make_shared<DriveState>();
    // The path and drive id handed to the deletion. The constructor has already written the record
    // by the time a test changes them, so a changed value differs from what the record holds.
    std::string drive_path = "/Bilder/Share/K_1";
    std::optional<std::string> drive_id = "drive-1";
    std::int64_t rec_id = 0;

    // Leaves exactly one record, made without a permission id, and one item in the cloud. No item
    // exists at /Bilder or /Bilder/Share, so F1 inherits no links until a test adds a folder above
    // it.
    Recorded() {
        tmp.write("OneDrive/Bilder/Share/K_1/IMG_1.jpg", "x");
        EXPECT_TRUE(history.open([](const std::string&) {}));
        history.record("F1", drive_path, "https://1drv.ms/k1", "view", "2024-03-05T09:04:07",
                       "drive-1");
        rec_id = history.records().at(0).id;
        drive->items[drive_path] = "F1";
    }

    // The record as one made since links' permission ids are recorded.
    void record_permission(const std::string& permission_id) {
        // The old record goes first so that one record remains, and rec_id is read again because
        // it must name the new one. The drive's permissions are untouched: an id recorded here but
        // absent there, such as P9, makes the fake drive answer delete_permission with a 403.
        history.forget(rec_id);
        history.record("F1", drive_path, "https://1drv.ms/k1", "view", "2024-03-05T09:04:07",
                       "drive-1", permission_id, "anonymous");
        rec_id = history.records().at(0).id;
    }
};

// The inherited mark stays at its default here; FakeDrive sets it while listing, for links that
// come from a folder above.
graph::Permission permission(const char* id, std::optional<graph::Link> link) {
    return graph::Permission{id, std::move(link)};
}

// One end of the deletion: how the starting state differs from a plain Recorded, and what must
// have happened afterwards.
struct Row {
    const char* name;
    std::function<void(Recorded&)> arrange;
    // None: deleted; otherwise the beginning of the failure's text.
    std::optional<std::string> failure;
    bool cancelled;  // the result when deleted
    // Compared whole and in order, so a request too many, one missing or two swapped fail the row.
    std::vector<std::string> calls;
    bool share_kept;  // the local folder and the record are still there
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in messages instead
// of its raw bytes.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

// Both are spelled as FakeDrive notes its requests: operation, path, then for the wait its limit
// in milliseconds.
const std::string LOOK_UP = "look_up /Bilder/Share/K_1";
const std::string GONE = "wait_until_gone /Bilder/Share/K_1 30000";

class Deleting : public ::testing::TestWithParam<Row> {};

// Runs one row: arrange the share, delete it, then compare the outcome, the requests, the disk and
// the history. Each run builds its own Recorded, so no row sees what another left behind.
TEST_P(Deleting, AsksTheDriveAndKeepsOrDropsTheShare) {
    const Row& row = GetParam();
    Recorded share;
    if (row.arrange) {
        row.arrange(share);
    }
    // The drive shares its state with the Recorded, which is how the calls can be read afterwards.
    FakeDrive drive(share.drive);
    // Stays empty when the deletion throws. An empty optional is unequal to false, so a throw
    // cannot pass for a deletion that was not cancelled.
    std::optional<bool> cancelled;
    std::optional<std::string> failure;
    try {
        cancelled = delete_recorded_share(drive, share.history, share.onedrive, share.rec_id,
                                          share.drive_path, share.drive_id)
                        .cancelled;
    } catch (const std::exception& e) {
        failure = e.what();
    }

    if (!row.failure) {
        EXPECT_EQ(failure, std::nullopt);
        EXPECT_EQ(cancelled, row.cancelled);
    } else {
        // Has to be an ASSERT, since the next line dereferences failure.
        ASSERT_TRUE(failure.has_value());
        // Tests for a prefix: rfind from position 0 can match only at the start. A row with an
        // empty text therefore accepts whatever message comes, but still requires a failure.
        EXPECT_EQ(failure->rfind(*row.failure, 0), 0u) << *failure;
    }
    EXPECT_EQ(share.drive->calls, row.calls);
    EXPECT_EQ(fs::exists(share.folder / "IMG_1.jpg"), row.share_kept);
    EXPECT_EQ(share.history.records().size(), row.share_kept ? 1u : 0u);
}

// The last argument turns each row's name into the test's name, so names must be unique and hold
// only letters, digits and underscores. In the rows that fail, the list of calls ends with the
// last request made before the deletion gave up.
INSTANTIATE_TEST_SUITE_P(
    Ends, Deleting,
    ::testing::Values(
        Row{"anonymous_links_then_the_item_then_the_folder_and_record",
            [](Recorded& r) {
                // P1, P3 and P4 are revoked whatever their type or scope. P2 carries no link, and
                // the third has no id that a request could name, so neither shows up in the calls.
                r.drive->permissions["F1"] = {
                    permission("P1", graph::Link{"view", "anonymous", "https://1drv.ms/k1"}),
                    permission("P2", std::nullopt),  // a person's access
                    permission("", graph::Link{"edit", "anonymous", "https://1drv.ms/ohne"}),
                    permission("P3", graph::Link{"view", "organization", "https://1drv.ms/o"}),
                    permission("P4", graph::Link{"edit", "anonymous", "https://1drv.ms/e"}),
                };
            },
            std::nullopt,
            false,
            {"drive_id", LOOK_UP, "list_permissions F1", "delete_permission F1 P1",
             "delete_permission F1 P3", "delete_permission F1 P4", "delete_item F1", GONE},
            false},
        // The links of Bilder and the share area reach the folder's listing; they are not the
        // share's, and the service would refuse to revoke them here.
        Row{"a_parents_link_on_a_personal_drive_is_never_revoked",
            [](Recorded& r) {
                r.record_permission("P1");
                // An item at /Bilder makes the listing of F1 include PB. On a personal drive it
                // comes marked as inherited, which tells it apart from P1.
                r.drive->items["/Bilder"] = "B";
                r.drive->permissions["B"] = {
                    permission("PB", graph::Link{"view", "anonymous", "https://1drv.ms/b"})};
                r.drive->permissions["F1"] = {
                    permission("P1", graph::Link{"view", "anonymous", "https://1drv.ms/k1"})};
            },
            std::nullopt,
            false,
            {"drive_id", LOOK_UP, "list_permissions F1", "delete_permission F1 P1",
             "delete_item F1", GONE},
            false},
        Row{"a_work_drive_revokes_only_the_recorded_link",
            [](Recorded& r) {
                r.record_permission("P1");
                // On this type the listing would show PB without the inherited mark, just like a
                // link of the share's own. The expected calls thus hold no list_permissions, only
                // the revocation of the recorded P1.
                r.drive->type = "business";
                r.drive->items["/Bilder"] = "B";
                r.drive->permissions["B"] = {
                    permission("PB", graph::Link{"view", "anonymous", "https://1drv.ms/b"})};
                r.drive->permissions["F1"] = {
                    permission("P1", graph::Link{"view", "anonymous", "https://1drv.ms/k1"})};
            },
            std::nullopt,
            false,
            {"drive_id", LOOK_UP, "delete_permission F1 P1", "delete_item F1", GONE},
            false},
        Row{"a_refused_revocation_does_not_stop_the_deletion",
            [](Recorded& r) { r.record_permission("P9"); },
            std::nullopt,
            false,
            {"drive_id", LOOK_UP, "list_permissions F1", "delete_permission F1 P9",
             "delete_item F1", GONE},
            false},
        Row{"gone_from_the_cloud_already",
            [](Recorded& r) { r.drive->items.clear(); },
            std::nullopt,
            false,
            {"drive_id", LOOK_UP, "look_up_item F1"},
            false},
        Row{"an_older_record_names_no_drive",
            [](Recorded& r) { r.drive_id.reset(); },
            std::nullopt,
            false,
            {LOOK_UP, "list_permissions F1", "delete_item F1", GONE},
            false},
        Row{"cancelled_during_the_wait_the_share_is_done",
            [](Recorded& r) { r.drive->cancelled_in = "wait_until_gone"; },
            std::nullopt,
            true,
            {"drive_id", LOOK_UP, "list_permissions F1", "delete_item F1", GONE},
            false},
        Row{"a_path_outside_the_share_folders_is_never_sent",
            [](Recorded& r) { r.drive_path = "/Bilder"; },
            "",
            false,
            {},
            true},
        Row{"another_accounts_share_is_refused",
            [](Recorded& r) { r.drive_id = "drive-2"; },
            "Freigabe gehört zu einem anderen Microsoft-Konto",
            false,
            {"drive_id", "drive_id"},
            true},
        Row{"a_look_up_without_verdict_deletes_nothing",
            [](Recorded& r) { r.drive->undecided.insert(r.drive_path); },
            "OneDrive gab keine eindeutige Antwort zum Ordner (get_item_by_path, HTTP 202)",
            false,
            {"drive_id", LOOK_UP},
            true},
        Row{"a_failed_deletion_keeps_the_folder_and_record",
            [](Recorded& r) { r.drive->failing = "delete_item"; },
            "delete_item fehlgeschlagen (HTTP 503)",
            false,
            {"drive_id", LOOK_UP, "list_permissions F1", "delete_item F1"},
            true}),
    [](const auto& info) { return std::string(info.param.name); });

// A share is its item: renamed, it is deleted where it is now; moved out of the share area, it
// loses its links and nothing else.
TEST(DeletingAFollowedShare, RenamedIsDeletedWhereItIsMovedOutKeepsItsFolder) {
    struct Case {
        const char* name;
        std::string now_at;  // in the cloud and on the disk
        std::vector<std::string> calls;
        // Empty when the share is deleted; otherwise the drive path where the folder was left.
        std::optional<std::string> left_at;
    };
    const std::string renamed = "/Bilder/Share/K_1 Müller";
    const std::string moved = "/Bilder/Archiv/K_1";
    for (const Case& c : {
             Case{"renamed within the share area",
                  renamed,
                  {"drive_id", LOOK_UP, "look_up_item F1", "list_permissions F1",
                   "delete_permission F1 P1", "delete_item F1",
                   "wait_until_gone " + renamed + " 30000"},
                  std::nullopt},
             Case{"moved out of the share area",
                  moved,
                  {"drive_id", LOOK_UP, "look_up_item F1", "list_permissions F1",
                   "delete_permission F1 P1"},
                  moved},
         }) {
        SCOPED_TRACE(c.name);
        Recorded share;
        share.record_permission("P1");
        // The old path must vanish from the drive: look_up then answers 404, and only look_up_item
        // F1 leads to the new place. The record still holds the old path.
        share.drive->items.clear();
        share.drive->items[c.now_at] = "F1";
        share.drive->permissions["F1"] = {
            permission("P1", graph::Link{"view", "anonymous", "https://1drv.ms/k1"})};
        // The drive path is UTF-8; a path made of it directly would be in the ANSI code page on
        // Windows, and "Müller" another folder than the one the deletion finds.
        const fs::path local = share.onedrive / from_utf8(c.now_at).relative_path();
        // Bilder/Archiv does not exist yet, and the rename would fail without it.
        fs::create_directories(local.parent_path());
        fs::rename(share.folder, local);

        FakeDrive drive(share.drive);
        // Called with the old path, as the record has it, so the deletion must find the new one by
        // the item's id.
        const DeletedShare done = delete_recorded_share(
            drive, share.history, share.onedrive, share.rec_id, share.drive_path, share.drive_id);
        EXPECT_FALSE(done.cancelled);
        EXPECT_EQ(done.left_at, c.left_at);
        EXPECT_EQ(share.drive->calls, c.calls);
        // The link is revoked in both cases, even where the folder stays.
        EXPECT_TRUE(share.drive->permissions["F1"].empty());
        // File and cloud item share one fate: both gone after the rename, both kept after the move
        // out of the area.
        EXPECT_EQ(fs::exists(local / "IMG_1.jpg"), c.left_at.has_value());
        EXPECT_EQ(share.drive->items.count(c.now_at), c.left_at ? 1u : 0u);
        // The record is dropped either way, also when the folder is left standing.
        EXPECT_TRUE(share.history.records().empty());
    }
}

}  // namespace
}  // namespace parvelo
