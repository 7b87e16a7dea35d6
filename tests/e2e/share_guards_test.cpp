// SPDX-License-Identifier: MIT
// What a deletion must never reach: a drive path outside the share folders, whatever the
// history says, and the shares of another Microsoft account than the signed-in one.
#include <algorithm>
#include <fstream>

#include "e2e_fixture.h"

namespace fs = std::filesystem;

namespace parvelo::testing {
namespace {

// Every entry below the root, so that a test can show that nothing was touched.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        out.push_back(fs::relative(e.path(), root).generic_string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

class ShareGuards : public EndToEnd {
  protected:
    std::size_t request_count() { return control("GET", "/log")["requests"].size(); }

    // The requests of the drive API that came in after the first `from` of the log.
    std::vector<std::string> drive_requests_since(std::size_t from) {
        std::vector<std::string> out;
        const auto all = control("GET", "/log")["requests"];
        for (std::size_t i = from; i < all.size(); ++i) {
            const std::string target = all[i].value("target", "");
            if (target.rfind("/v1.0/", 0) == 0) {
                out.push_back(all[i].value("method", "") + " " + target);
            }
        }
        return out;
    }

    void check_all_rows() {
        for (int r = 0; r < parts(*window).table->rowCount(); ++r) {
            parts(*window).table->item(r, 0)->setCheckState(Qt::Checked);
        }
    }

    // config.json for `drive`, and no token: the next action signs in there.
    void sign_in_at(parvelo::drive_sim::Simulator& drive) {
        std::ofstream(work / "config.json") << nlohmann::json{
            {"client_id", "parvelo-e2e"},
            {"scopes", {"Files.ReadWrite", "offline_access"}},
            {"authority", drive.base_url() + "/common"},
            {"graph_url",
             drive.base_url() + "/v1.0"}}.dump();
        stage.store->record.reset();
    }
};

TEST_F(ShareGuards, ARecordedPathOutsideTheShareFoldersIsNeverSentForDeletion) {
    start_drive();
    make_photo(root / "Bilder" / "Urlaub" / "IMG_1.jpg", 40, 30);
    make_photo(root / "Bilder" / "Share" / "K" / "sub" / "a.jpg", 10, 10);
    make_photo(root / "bilder" / "share" / "K" / "a.jpg", 10, 10);
    make_photo(root / "Bilder" / "Share" / "L" / "a.jpg", 10, 10);
    // Where the file system does not tell case apart (Windows), both writings are one folder.
    const bool case_blind = fs::exists(root / "bilder" / "share" / "K" / "sub");
    db::init_db();
    // Damaged or edited records; none of them names a drive, as in an older history.
    const std::vector<std::string> hostile = {
        "/Bilder",
        "/Bilder/Share",
        "/Bilder/Share/",
        "/Bilder/Share/.",
        "/Bilder/Share/..",
        "/Bilder/Share/../..",
        "/Bilder/Share/K/..",
        "/Bilder/Share/K/sub",
        "/Bilder/Share/K/../L",
        "/bilder/share/K",
        "Bilder\\Share\\K\\sub",
        "/",
    };
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        db::add_share("I" + std::to_string(i), hostile[i],
                      "https://example.org/" + std::to_string(i), "", "view", "anonymous",
                      "2024-03-05T09:04:07", "");
    }
    Main& w = open();
    ASSERT_EQ(parts(w).table->rowCount(), static_cast<int>(hostile.size()));
    const auto before = tree(root);
    const std::size_t from = request_count();

    check_all_rows();
    parts(w).out->clear();
    w.delete_selected();
    // Oldest first: the lines follow the records' order.
    std::vector<std::string> expected;
    for (const auto& path : hostile) {
        expected.push_back("Löschen fehlgeschlagen (" + path +
                           "): Ungültiger Freigabe-Pfad: " + path);
    }
    EXPECT_EQ(log_lines(), expected);
    EXPECT_EQ(drive_requests_since(from), std::vector<std::string>{});
    EXPECT_EQ(tree(root), before);
    EXPECT_EQ(db::list_shares().size(), hostile.size());
    EXPECT_EQ(parts(w).table->rowCount(), static_cast<int>(hostile.size()));

    // A record in another writing of a share folder's path is deleted by that folder's own path.
    db::add_share("I-K", "Bilder\\Share\\K", "https://example.org/K", "", "view", "anonymous",
                  "2024-03-05T09:04:07", "");
    w.load_shares();
    ASSERT_EQ(cell(0, 2), "Bilder\\Share\\K");
    parts(w).table->item(0, 0)->setCheckState(Qt::Checked);
    const std::size_t later = request_count();
    parts(w).out->clear();
    w.delete_selected();
    EXPECT_EQ(log_lines(), std::vector<std::string>{"Gelöscht: Bilder\\Share\\K"});
    // The listing found K, so its record names the drive now, which the deletion checks first.
    const auto sent = drive_requests_since(later);
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], "GET /v1.0/me/drive");
    EXPECT_EQ(sent[1], "GET /v1.0/me/drive/root:/Bilder/Share/K");
    // The folder alone: it carries no link, and the owner's permission is left to the drive.
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [](const std::string& r) { return r.rfind("DELETE ", 0) == 0; }),
              1);
    EXPECT_FALSE(fs::exists(root / "Bilder" / "Share" / "K"));
    EXPECT_TRUE(fs::exists(root / "Bilder" / "Share" / "L" / "a.jpg"));
    EXPECT_EQ(fs::exists(root / "bilder" / "share" / "K" / "a.jpg"), !case_blind);
    EXPECT_TRUE(fs::exists(root / "Bilder" / "Urlaub" / "IMG_1.jpg"));
}

// Two simulators on one root are two accounts whose drives hold the same folders. The second
// one answers "not found" for the first one's shares, as a real second account would.
TEST_F(ShareGuards, AnotherAccountNeitherForgetsNorDeletesTheFirstOnesShares) {
    start_drive();
    make_photo(root / "a.jpg", 200, 100);
    Main& w = open();
    choose({root / "a.jpg"});
    const fs::path first = share("eins");
    const fs::path second = share("zwei");
    const std::string first_drive = drive_id();
    const auto recorded = db::list_shares();
    ASSERT_EQ(recorded.size(), 2u);
    for (const auto& rec : recorded) {
        EXPECT_EQ(rec.drive_id, first_drive) << rec.path;
    }

    parvelo::drive_sim::Options o;
    o.root = root;
    auto other = std::make_unique<parvelo::drive_sim::Simulator>(o);
    other->start();
    std::swap(sim, other);  // `sim` is the drive signed in to
    const std::string second_drive = drive_id();
    ASSERT_NE(second_drive, first_drive);
    control("POST", "/faults",
            {{"kind", "status"},
             {"method", "GET"},
             {"path_contains", "/Bilder/Share/"},
             {"status", 404},
             {"code", "itemNotFound"},
             {"count", 100}});
    sign_in_at(*sim);

    parts(w).out->clear();
    w.load_shares();
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"Bitte Anmeldung im Browser durchführen...",
                                                     SIM_ACCOUNT_LINE}));
    ASSERT_EQ(parts(w).table->rowCount(), 2);
    EXPECT_EQ(db::list_shares().size(), 2u);
    EXPECT_TRUE(requests("GET", "/Bilder/Share/").empty());  // not this drive's to judge

    parts(w).table->item(1, 0)->setCheckState(Qt::Checked);
    parts(w).out->clear();
    w.delete_selected();
    const std::string rel = "/Bilder/Share/" + first.filename().string();
    EXPECT_EQ(log_lines(), std::vector<std::string>{
                               "Löschen fehlgeschlagen (" + rel +
                               "): Freigabe gehört zu einem anderen Microsoft-Konto; bitte mit "
                               "diesem anmelden (Laufwerk " +
                               first_drive + ", angemeldet: " + second_drive + ")"});
    EXPECT_TRUE(requests("DELETE", "/").empty());
    EXPECT_TRUE(requests("GET", "/Bilder/Share/").empty());
    EXPECT_TRUE(fs::exists(first / "a.jpg"));
    EXPECT_EQ(db::list_shares().size(), 2u);
    EXPECT_EQ(parts(w).table->rowCount(), 2);

    // Back with the first account, its shares are all there, and deleting works.
    std::swap(sim, other);
    other->stop();
    sign_in_at(*sim);
    w.load_shares();
    ASSERT_EQ(parts(w).table->rowCount(), 2);
    EXPECT_EQ(db::list_shares().size(), 2u);
    parts(w).table->item(1, 0)->setCheckState(Qt::Checked);
    parts(w).out->clear();
    w.delete_selected();
    EXPECT_EQ(log_lines(), std::vector<std::string>{"Gelöscht: " + rel});
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second / "a.jpg"));
    ASSERT_EQ(db::list_shares().size(), 1u);
    EXPECT_EQ(db::list_shares()[0].path, "/Bilder/Share/" + second.filename().string());
}

}  // namespace
}  // namespace parvelo::testing
