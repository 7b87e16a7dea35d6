// SPDX-License-Identifier: MIT
// A history file that cannot be used at start-up: the window comes up with an empty share
// list and says why, every later history operation fails with its own line, and the file is
// never recreated, renamed or written.
#include <functional>
#include <iterator>
#include <thread>

#include "e2e_fixture.h"
#include "test_support/history_lock.h"
#include "test_support/temp_dir.h"

namespace fs = std::filesystem;

namespace parvelo::testing {
namespace {

using Locker = test_support::HistoryLock;

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What a fault needs the file system to refuse: writing a read-only file, or making a file in a
// read-only folder.
enum class Needs { nothing, read_only_file, read_only_folder };

// Whether this process is refused what `needs` names. Root may write through permissions unless
// tests/support/without-root-override took that power away; on Windows a folder's read-only
// attribute keeps nothing from being made in it (its access list would).
bool permissions_bind(const fs::path& dir, Needs needs) {
    if (needs == Needs::nothing) {
        return true;
    }
    const fs::path probe = dir / "permission-probe";
    bool refused = false;
    if (needs == Needs::read_only_file) {
        std::ofstream(probe) << "x";
        fs::permissions(probe,
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        refused = !std::ofstream(probe, std::ios::app);
        fs::permissions(probe, fs::perms::owner_all);
        fs::remove(probe);
    } else {
        fs::create_directory(probe);
        fs::permissions(probe, fs::perms::owner_read | fs::perms::owner_exec);
        refused = !std::ofstream(probe / "x");
        fs::permissions(probe, fs::perms::owner_all);
        fs::remove_all(probe);
    }
    return refused;
}

struct Fault {
    const char* name;
    const char* reason;  // what the window says after the file's path
    Needs needs;
};

class HistoryFaults : public EndToEnd, public ::testing::WithParamInterface<Fault> {
  protected:
    void TearDown() override {
        locker.reset();
        fs::permissions(work, fs::perms::owner_all);
        std::error_code ec;
        fs::permissions(history, fs::perms::owner_read | fs::perms::owner_write, ec);
        EndToEnd::TearDown();
    }

    void make_fault(const std::string& name) {
        if (name == "not a database") {
            std::string junk = "Notizen zum Urlaub, keine Datenbank\n";
            while (junk.size() < 6000) {
                junk += junk;
            }
            std::ofstream(history, std::ios::binary) << junk;
        } else if (name == "cut short") {
            const std::string whole = test_support::read_file(history);
            std::ofstream(history, std::ios::binary | std::ios::trunc)
                << whole.substr(0, whole.size() / 2);
        } else if (name == "read-only") {
            fs::permissions(history, fs::perms::owner_read | fs::perms::group_read);
        } else if (name == "folder without write access") {
            fs::permissions(work, fs::perms::owner_read | fs::perms::owner_exec);
        } else if (name == "locked") {
            locker = std::make_unique<Locker>(history);
        }
    }

    fs::path history;
    std::unique_ptr<Locker> locker;
};

TEST_P(HistoryFaults, WindowComesUpSaysWhyAndLeavesTheFileAlone) {
    const Fault fault = GetParam();
    if (!permissions_bind(work, fault.needs)) {
        GTEST_SKIP() << "file permissions do not bind this process (root: run it through "
                        "tests/support/without-root-override)";
    }
    start_drive();
    make_photo(root / "a.jpg", 200, 100);
    history = work / "share_history.db";
    parvelo::db::init_db(history);
    for (int i = 0; i < 40; ++i) {  // a history of several pages, its folders in the cloud
        fs::create_directories(root / "Bilder" / "Share" / ("F" + std::to_string(i)));
        parvelo::db::add_share("I" + std::to_string(i), "/Bilder/Share/F" + std::to_string(i),
                               "https://1drv.ms/" + std::string(60, 'x'), "", "view", "anonymous",
                               "2024-03-05T09:04:07", "", history);
    }
    make_fault(fault.name);
    const std::string bytes = test_support::read_file(history);
    const auto files = entries(work);

    Main& w = open();
    const std::string why = history.string() + " " + fault.reason;
    const std::string unusable = "Verlauf nicht nutzbar: " + why;
    EXPECT_EQ(log_lines(), (std::vector<std::string>{local_service_line(), unusable}));
    EXPECT_EQ(parts(w).table->rowCount(), 0);
    EXPECT_TRUE(stage.browser_urls.empty());  // nothing to clean up, so no sign-in yet

    // Every later history operation fails with its own line.
    parts(w).out->clear();
    parts(w).btn_reload->click();
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               "Warnung: Konnte Cleanup nicht durchführen (" + unusable + ")",
                               "Freigabeliste konnte nicht gelesen werden: " + unusable}));
    choose({root / "a.jpg"});
    parts(w).out->clear();
    stage.wall += std::chrono::seconds(1);
    parts(w).btn_create->click();
    const auto lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Link-Erstellung fehlgeschlagen: " + unusable),
              lines.end())
        << last_line();
    EXPECT_TRUE(requests("POST", "/createLink").empty());  // no link that nobody would know of
    EXPECT_TRUE(parts(w).btn_create->isEnabled());
    EXPECT_EQ(parts(w).table->rowCount(), 0);

    EXPECT_EQ(test_support::read_file(history), bytes);
    EXPECT_EQ(entries(work), files);

    if (locker) {
        // Once the other program lets go, a reload finds the history usable again.
        locker->release();
        parts(w).out->clear();
        parts(w).btn_reload->click();
        EXPECT_TRUE(log_lines().empty()) << last_line();
        EXPECT_EQ(parts(w).table->rowCount(), 40);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, HistoryFaults,
    ::testing::Values(
        Fault{"not a database", "ist keine SQLite-Datenbank (init_db: file is not a database)",
              Needs::nothing},
        Fault{"cut short", "ist beschädigt (init_db: database disk image is malformed)",
              Needs::nothing},
        Fault{"read-only",
              "ist schreibgeschützt, oder ihr Ordner ist es (check_writable: attempt to write a "
              "readonly database)",
              Needs::read_only_file},
        Fault{"folder without write access",
              "ist schreibgeschützt, oder ihr Ordner ist es (check_writable: attempt to write a "
              "readonly database)",
              Needs::read_only_folder},
        Fault{"locked", "ist von einem anderen Programm gesperrt (init_db: database is locked)",
              Needs::nothing}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// The history goes bad between the wait for the folder and its record: the link is live in the
// cloud by then, so the log gives it with the reason it is not in the history, and the clipboard
// holds it as after any other new link.
class RecordFaults : public HistoryFaults {};

TEST_P(RecordFaults, ALinkMadeButNotRecordedIsShownAndCopied) {
    const Fault fault = GetParam();
    if (!permissions_bind(work, fault.needs)) {
        GTEST_SKIP() << "file permissions do not bind this process (root: run it through "
                        "tests/support/without-root-override)";
    }
    start_drive(1.0);  // the folder shows after a second: the wait sleeps meanwhile
    make_photo(root / "a.jpg", 200, 100);
    history = work / "share_history.db";
    Main& w = open();
    choose({root / "a.jpg"});
    QGuiApplication::clipboard()->setText(QStringLiteral("vorher"));
    bool broken = false;
    stage.on_sleep = [&] {
        if (!broken) {
            make_fault(fault.name);
            broken = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };
    parts(w).out->clear();
    share();
    ASSERT_TRUE(broken);

    ASSERT_EQ(requests("POST", "/createLink").size(), 1u);
    // The link on the clipboard is the anonymous link that now stands on the folder.
    const std::string url = QGuiApplication::clipboard()->text().toStdString();
    const std::string folder = "/Bilder/Share/" + folders().at(0).filename().string();
    bool live = false;
    const nlohmann::json state = control("GET", "/state");
    for (const auto& item : state["items"]) {
        for (const auto& p : item.value("permissions", nlohmann::json::array())) {
            live = live ||
                   (item.value("path", "") == folder && p.value("link_scope", "") == "anonymous" &&
                    url.ends_with("/s/" + p.value("share_token", "?")));
        }
    }
    EXPECT_TRUE(live) << url << "\n" << state.dump();
    const auto lines = log_lines();
    const std::string shown = "Link erstellt, aber nicht im Verlauf gespeichert: " + url + " (" +
                              history.string() + " " + fault.reason + ")";
    EXPECT_NE(std::find(lines.begin(), lines.end(), shown), lines.end()) << last_line();
    for (const std::string& line : lines) {
        EXPECT_NE(line.rfind("Link: ", 0), 0u) << line;
        EXPECT_NE(line.rfind("Link-Erstellung fehlgeschlagen", 0), 0u) << line;
    }
    EXPECT_TRUE(parts(w).btn_create->isEnabled());

    locker.reset();
    fs::permissions(history, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(parvelo::db::list_shares(history).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, RecordFaults,
    ::testing::Values(
        Fault{"read-only",
              "ist schreibgeschützt, oder ihr Ordner ist es (add_share: attempt to write a "
              "readonly database)",
              Needs::read_only_file},
        Fault{"locked", "ist von einem anderen Programm gesperrt (add_share: database is locked)",
              Needs::nothing}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

}  // namespace
}  // namespace parvelo::testing
