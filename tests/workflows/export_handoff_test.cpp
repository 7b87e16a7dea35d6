// SPDX-License-Identifier: MIT
// The hand-off of an exported file over a drive in memory: a file that is mailed needs no link,
// and the link of a larger one lasts no longer than the share's own.
#include "workflows/export_handoff.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_drive.h"
#include "test_support/temp_dir.h"

namespace parvelo {
namespace {

namespace fs = std::filesystem;
using testing::DriveState;
using testing::FakeDrive;

graph::Permission link(const char* id, const char* scope, const char* expiry) {
    return graph::Permission{id, graph::Link{"view", scope, std::string("https://1drv.ms/") + id},
                             false, expiry};
}

// Bilder.zip in the share folder K_1 (item "F1"), the file itself item "Z1".
struct Handoff {
    test_support::TempDir tmp;
    fs::path onedrive = tmp / "OneDrive";
    fs::path file = onedrive / "Bilder" / "Share" / "K_1" / "Bilder.zip";
    std::shared_ptr<DriveState> drive = std::make_shared<DriveState>();
    bool large = false;
    int sign_ins = 0;
    std::vector<std::string> links;
    std::vector<fs::path> attached;
    std::vector<std::string> lines;

    Handoff() {
        tmp.write("OneDrive/Bilder/Share/K_1/Bilder.zip", "zip");
        drive->items["/Bilder"] = "B";
        drive->items["/Bilder/Share/K_1"] = "F1";
        drive->items["/Bilder/Share/K_1/Bilder.zip"] = "Z1";
    }

    void hand_off() {
        HandoffDeps deps;
        deps.sign_in = [this]() -> std::unique_ptr<graph::Drive> {
            ++sign_ins;
            return std::make_unique<FakeDrive>(drive);
        };
        deps.send_link = [this](const std::string& l) { links.push_back(l); };
        deps.send_attachment = [this](const fs::path& f) { attached.push_back(f); };
        deps.log = [this](const std::string& line) { lines.push_back(line); };
        deps.too_large = [this](const fs::path&) { return large; };
        hand_off_export(onedrive, file, deps);
    }
};

TEST(ExportHandoff, AFileWithinTheLimitIsAttachedAndNoLinkIsMade) {
    Handoff h;
    h.hand_off();
    EXPECT_EQ(h.attached, std::vector<fs::path>{h.file});
    EXPECT_TRUE(h.links.empty());
    EXPECT_EQ(h.sign_ins, 0);
    EXPECT_TRUE(h.drive->calls.empty());
    EXPECT_TRUE(h.drive->permissions["Z1"].empty());
}

TEST(ExportHandoff, ALargerFilesLinkExpiresNoLaterThanTheSharesOwn) {
    struct Case {
        const char* name;
        std::string type;
        std::vector<graph::Permission> share;   // the share folder's own permissions
        std::vector<graph::Permission> bilder;  // those of Bilder, which the share inherits
        std::string expiry;                     // of the file's link, "-" for none
    };
    for (const Case& c : {
             Case{"a share for 7 days",
                  "personal",
                  {link("P1", "anonymous", "2024-02-07T23:59:59Z")},
                  {},
                  "2024-02-07T23:59:59Z"},
             Case{"a share without expiry", "personal", {link("P1", "anonymous", "")}, {}, "-"},
             // A link of Bilder is not the share's: its expiry does not count.
             Case{"a parent's earlier link on a personal drive",
                  "personal",
                  {link("P1", "anonymous", "")},
                  {link("PB", "anonymous", "2024-01-01T00:00:00Z")},
                  "-"},
             // Unmarked, it might be the share's own: the earlier one holds.
             Case{"a parent's earlier link on a work drive",
                  "business",
                  {link("P1", "organization", "2024-02-07T23:59:59Z")},
                  {link("PB", "anonymous", "2024-01-01T00:00:00Z")},
                  "2024-01-01T00:00:00Z"},
         }) {
        SCOPED_TRACE(c.name);
        Handoff h;
        h.large = true;
        h.drive->type = c.type;
        h.drive->permissions["F1"] = c.share;
        h.drive->permissions["B"] = c.bilder;
        h.hand_off();
        EXPECT_TRUE(h.attached.empty());
        EXPECT_EQ(h.links, std::vector<std::string>{h.drive->new_link_url});
        EXPECT_EQ(h.drive->calls.back(), "create_link Z1 view " + c.expiry);
        // The link is the file's own permission: the share's deletion takes it along.
        ASSERT_EQ(h.drive->permissions["Z1"].size(), 1u);
        EXPECT_EQ(h.drive->permissions["Z1"][0].expiration, c.expiry == "-" ? "" : c.expiry);
    }
}

}  // namespace
}  // namespace parvelo
