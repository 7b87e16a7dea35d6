// SPDX-License-Identifier: MIT
// The progress area and "Abbrechen" during every wait, closing the window during a wait, the
// rest of the window disabled while a handler runs, and no handler starting inside another.
#include <QProgressBar>
#include <QTableWidget>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <functional>

#include "e2e_fixture.h"
#include "graph/graph_client.h"
#include "oauth/listener.h"
#include "window/progress_area.h"
#include "workflows/share_deletion.h"

namespace parvelo::testing {
namespace {

namespace fs = std::filesystem;

class Progressing : public EndToEnd {
  protected:
    // The fake clock's time waited since `from`, in whole seconds.
    long long waited(std::chrono::steady_clock::time_point from) const {
        return std::chrono::duration_cast<std::chrono::seconds>(stage.clock - from).count();
    }

    // What the window showed while it slept for the `at`-th time in a wait.
    struct Seen {
        bool shown = false;
        std::string text;
        bool cancellable = false;
        bool others_disabled = false;
    };
    Seen look() const {
        const Main& w = *window;
        return {!parts(w).progress->isHidden(), parts(w).progress->text().toStdString(),
                parts(w).progress->cancel->isEnabled(),
                !parts(w).btn_reload->isEnabled() && !parts(w).btn_delete->isEnabled() &&
                    !parts(w).btn_pick->isEnabled() && !parts(w).table->isEnabled() && !parts(w).customer->isEnabled()};
    }

    void press_cancel() { parts(*window).progress->cancel->click(); }

    // The drive takes deletions but keeps showing the items, so that each deletion waits.
    void keep_showing_deleted_items() {
        control("POST", "/faults",
                {{"kind", "status"},
                 {"method", "DELETE"},
                 {"path_contains", "/items/"},
                 {"status", 204},
                 {"count", 100}});
    }

    // Once the next step has run for `ms`: what the window shows then goes to `seen`, and
    // "Abbrechen" is pressed.
    void look_and_cancel_after(int ms, Seen& seen) {
        QTimer::singleShot(ms, window.get(), [this, &seen] {
            seen = look();
            press_cancel();
        });
    }

    // What the window shows of a handler having run: its lines, its dialogs and menus, the mail
    // it opened, the photos it chose and the rows it listed anew.
    struct Trace {
        std::vector<std::string> lines;
        int questions, menus, folder_dialogs;
        std::size_t file_dialogs, mail_urls, mails;
        int photos;
        const QTableWidgetItem* first_row;
        bool operator==(const Trace&) const = default;
    };
    Trace trace() const {
        return {log_lines(),
                stage.questions,
                stage.menus,
                stage.folder_dialogs,
                stage.file_filters.size(),
                stage.urls->opened.size() + stage.urls->browser.size(),
                stage.automation->mails.size() + stage.launcher->started.size(),
                parts(*window).list->count(),
                parts(*window).table->item(0, 0)};
    }

    QPushButton* row_button(int index) const {
        return parts(*window).table->cellWidget(0, 6)->findChildren<QPushButton*>().at(index);
    }

    // Every way into a handler that the window connects, each fired as its signal would be,
    // also where the control is disabled; `extra` is a photo for the drop.
    std::vector<std::pair<const char*, std::function<void()>>> entries(const fs::path& extra) {
        Main& w = *window;
        return {
            {"pick", [&w] { Q_EMIT parts(w).btn_pick->clicked(); }},
            {"drop", [&w, extra] { parts(w).list->dropped({extra}); }},
            {"choose root", [&w] { Q_EMIT parts(w).btn_choose_onedrive->clicked(); }},
            {"create", [&w] { Q_EMIT parts(w).btn_create->clicked(); }},
            {"reload", [&w] { Q_EMIT parts(w).btn_reload->clicked(); }},
            {"delete", [&w] { Q_EMIT parts(w).btn_delete->clicked(); }},
            {"copy link",
             [&w] {
                 Q_EMIT parts(w).table->customContextMenuRequested(
                     parts(w).table->visualItemRect(parts(w).table->item(0, 3)).center());
             }},
            {"mail", [this] { Q_EMIT row_button(0)->clicked(); }},
            {"pdf", [this] { Q_EMIT row_button(1)->clicked(); }},
            {"zip", [this] { Q_EMIT row_button(2)->clicked(); }},
        };
    }

    // A create action through its button, as the user starts it; returns the new share folder.
    fs::path create() {
        stage.wall += std::chrono::seconds(1);
        const auto before = folders();
        parts(*window).btn_create->click();
        for (const auto& f : folders()) {
            if (std::find(before.begin(), before.end(), f) == before.end()) {
                return f;
            }
        }
        ADD_FAILURE() << "no share folder made";
        return {};
    }
};

TEST_F(Progressing, CloudWaitShowsTheSecondsAndCancelEndsItAsATimeOut) {
    start_drive(3600);  // the folder never shows
    make_photo(root / "a.jpg", 200, 100);
    Main& w = open();
    w.show();
    choose({root / "a.jpg"});
    const auto before = stage.clock;
    std::vector<Seen> seen;
    stage.on_sleep = [&] {
        seen.push_back(look());
        if (waited(before) >= 20) {
            press_cancel();
        }
    };
    const fs::path folder = create();
    ASSERT_FALSE(seen.empty());
    const auto at_14 = std::find_if(seen.begin(), seen.end(), [](const Seen& s) {
        return s.text == "Warte auf Cloud-Sync … 14 s";
    });
    ASSERT_NE(at_14, seen.end());
    EXPECT_TRUE(at_14->shown);
    EXPECT_TRUE(at_14->cancellable);
    EXPECT_TRUE(at_14->others_disabled);

    EXPECT_EQ(last_line(), "Abgebrochen.");
    EXPECT_LT(waited(before), 22);              // ended at the next safe point, not after 60 s
    EXPECT_TRUE(fs::exists(folder / "a.jpg"));  // the share folder stays
    EXPECT_TRUE(parvelo::db::list_shares().empty());
    EXPECT_TRUE(requests("POST", "/createLink").empty());
    EXPECT_FALSE(parts(w).progress->isVisible());
    EXPECT_TRUE(parts(w).btn_create->isEnabled());
    EXPECT_TRUE(parts(w).btn_reload->isEnabled());
}

// The drive throttles the wait's look-ups: the progress area says that OneDrive asked to wait
// and how long, the look-up is asked again after that pause, and the share is made. Cancelled in
// such a pause, the action ends as any cancelled wait does.
TEST_F(Progressing, AThrottledWaitSaysSoAndGoesOnOrIsCancelled) {
    start_drive();
    make_photo(root / "a.jpg", 200, 100);
    Main& w = open();
    w.show();
    choose({root / "a.jpg"});
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel);
        control("POST", "/faults",
                {{"kind", "status"},
                 {"method", "GET"},
                 {"path_contains", "root:/Bilder/Share/"},
                 {"status", 429},
                 {"retry_after", 7},
                 {"each_once", true},
                 {"count", 1}});
        const auto before = stage.clock;
        std::vector<Seen> seen;
        stage.on_sleep = [&] {
            seen.push_back(look());
            if (cancel) {
                press_cancel();
            }
        };
        parts(w).out->clear();
        create();
        stage.on_sleep = nullptr;
        const auto noted = std::find_if(seen.begin(), seen.end(), [](const Seen& s) {
            return s.text == "Warte auf Cloud-Sync … 0 s – OneDrive bittet zu warten: 7 s";
        });
        ASSERT_NE(noted, seen.end()) << (seen.empty() ? "no pause" : seen.front().text);
        EXPECT_TRUE(noted->cancellable);
        if (cancel) {
            EXPECT_EQ(last_line(), "Abgebrochen.");
            EXPECT_LT(waited(before), 1);
        } else {
            EXPECT_EQ(link_line().rfind("Link: ", 0), 0u) << last_line();
            EXPECT_GE(waited(before), 7);
        }
    }
}

// The create action's list reload ticks the event loop. A click on the create button that
// comes then, on the disabled button or as its signal all the same, starts no second action.
TEST_F(Progressing, CreateClickDuringTheListReloadIsRefused) {
    start_drive();
    make_photo(root / "a.jpg", 200, 100);
    Main& w = open();
    choose({root / "a.jpg"});
    share("eins");  // so that the reload has a share to check, and ticks meanwhile
    parts(w).out->clear();

    bool clicked = false;
    bool enabled_then = true;
    QTimer during_reload;
    QObject::connect(&during_reload, &QTimer::timeout, [&] {
        if (clicked || parts(w).progress->isHidden() ||
            !parts(w).progress->text().startsWith(QStringLiteral("Prüfe Freigabe"))) {
            return;
        }
        clicked = true;
        enabled_then = parts(w).btn_create->isEnabled();
        stage.wall += std::chrono::seconds(1);  // a second action would get a folder of its own
        parts(w).btn_create->click();
        Q_EMIT parts(w).btn_create->clicked();
    });
    during_reload.start(0);
    create();
    during_reload.stop();

    ASSERT_TRUE(clicked) << "the reload did not tick";
    EXPECT_FALSE(enabled_then) << "the create button was enabled during the reload";
    EXPECT_EQ(folders().size(), 2u);
    EXPECT_EQ(parvelo::db::list_shares().size(), 2u);
    const auto lines = log_lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("Link: ", 0) == 0; }),
              1);
    EXPECT_EQ(parts(w).table->rowCount(), 2);
    EXPECT_TRUE(parts(w).btn_create->isEnabled());
}

// No handler starts while another runs: neither while one waits for the cloud with the rest of
// the window disabled, nor while one waits for a dialog with nothing disabled.
TEST_F(Progressing, NoHandlerStartsInsideARunningOne) {
    start_drive();
    make_photo(root / "a.jpg", 200, 100);
    make_photo(root / "b.jpg", 200, 100);
    Main& w = open();
    choose({root / "a.jpg"});
    share("eins");
    const auto others = entries(root / "b.jpg");
    int rounds = 0;
    const auto start_all_others = [&] {
        if (rounds++ > 0) {
            return;
        }
        for (const auto& [name, start] : others) {
            const Trace before = trace();
            start();
            EXPECT_TRUE(trace() == before) << name << " ran inside another handler";
        }
    };

    // The folder shows on the third look-up, so that the create action sleeps in between.
    control("POST", "/faults",
            {{"kind", "status"},
             {"method", "GET"},
             {"path_contains", "/root:"},
             {"status", 404},
             {"code", "itemNotFound"},
             {"count", 2}});
    parts(w).table->item(0, 0)->setCheckState(Qt::Checked);
    stage.on_sleep = start_all_others;
    create();
    stage.on_sleep = nullptr;
    EXPECT_GT(rounds, 0) << "the create action did not wait";
    EXPECT_EQ(link_line().rfind("Link: ", 0), 0u) << last_line();
    EXPECT_EQ(parts(w).table->rowCount(), 2);

    rounds = 0;
    parts(w).table->item(0, 0)->setCheckState(Qt::Checked);
    stage.file_choices.push_back({QString::fromStdString((root / "a.jpg").string())});
    stage.during_dialog = start_all_others;
    parts(w).btn_pick->click();
    stage.during_dialog = nullptr;
    EXPECT_EQ(rounds, 1);
    EXPECT_EQ(last_line(), "1 Datei(en) gewählt.");
    EXPECT_TRUE(parts(w).btn_create->isEnabled());
    EXPECT_TRUE(parts(w).table->isEnabled());
}

TEST_F(Progressing, EscapeCancelsAndClosingDuringAWaitCancelsAndThenCloses) {
    start_drive(3600);
    make_photo(root / "a.jpg", 200, 100);
    Main& w = open();
    w.show();
    choose({root / "a.jpg"});

    stage.on_sleep = [&] { QTest::keyClick(&w, Qt::Key_Escape); };
    create();
    EXPECT_EQ(last_line(), "Abgebrochen.");

    bool closed_at_once = true;
    stage.on_sleep = [&] {
        w.close();
        closed_at_once = closed_at_once && !w.isVisible();
    };
    create();
    EXPECT_FALSE(closed_at_once) << "the window closed before its step had ended";
    EXPECT_EQ(last_line(), "Abgebrochen.");
    EXPECT_TRUE(w.isVisible());
    QCoreApplication::processEvents();  // the close that waited for the handler's end
    EXPECT_FALSE(w.isVisible());
}

TEST_F(Progressing, CancelledSignInReleasesThePortAndTheListStillShows) {
    start_drive();
    make_photo(root / "a.jpg", 200, 100);
    Main& w = open();
    choose({root / "a.jpg"});
    share("bleibt");
    ASSERT_EQ(parts(w).table->rowCount(), 1);

    // No token any more, and a browser that never comes back.
    stage.store->record.reset();
    stage.browser = [](const std::string&) {};
    Seen during;
    look_and_cancel_after(300, during);
    parts(w).out->clear();
    parts(w).btn_reload->click();
    EXPECT_TRUE(during.shown);
    EXPECT_EQ(during.text, "Warte auf Anmeldung im Browser … 0:00");
    EXPECT_TRUE(during.cancellable);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"Bitte Anmeldung im Browser durchführen...",
                                                     "Abgebrochen."}));
    EXPECT_EQ(parts(w).table->rowCount(), 1);  // the list is shown from the history as it is
    oauth::Handler handler("S");
    EXPECT_NO_THROW(oauth::Listener listener(handler));  // port 5000 is free again
}

TEST_F(Progressing, CancelledDeletionFinishesItsShareAndLeavesTheOthers) {
    start_drive();
    make_photo(root / "a.jpg", 200, 100);
    Main& w = open();
    choose({root / "a.jpg"});
    const fs::path first = share("eins");
    const fs::path second = share("zwei");
    ASSERT_EQ(parts(w).table->rowCount(), 2);
    parts(w).table->item(0, 0)->setCheckState(Qt::Checked);
    parts(w).table->item(1, 0)->setCheckState(Qt::Checked);

    keep_showing_deleted_items();
    const auto before = stage.clock;
    Seen at_3;
    stage.on_sleep = [&] {
        if (waited(before) == 3 && at_3.text.empty()) {
            at_3 = look();
        }
        if (waited(before) >= 5) {
            press_cancel();
        }
    };
    parts(w).out->clear();
    parts(w).btn_delete->click();
    EXPECT_EQ(at_3.text, "Lösche Freigabe 1 von 2 … 2 s");  // refreshed at the last tick
    EXPECT_TRUE(at_3.cancellable);
    // The bottom row (the older share) was handled, as at its deadline; the other stays.
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 2u) << last_line();
    EXPECT_EQ(lines[0], "Gelöscht: /Bilder/Share/" + first.filename().string());
    EXPECT_EQ(lines[1], "Abgebrochen.");
    ASSERT_EQ(parts(w).table->rowCount(), 1);
    EXPECT_EQ(cell(0, 2), "/Bilder/Share/" + second.filename().string());
    EXPECT_EQ(parts(w).table->item(0, 0)->checkState(), Qt::Checked);
    EXPECT_FALSE(fs::exists(first));  // done as at the deadline: local folder and record go
    EXPECT_TRUE(fs::exists(second));
    EXPECT_EQ(parvelo::db::list_shares().size(), 1u);
}

// The rows stand while the first look-up is still delayed; the look-ups overlap, and the rows of
// the shares gone from the cloud leave, the others stay in their order.
TEST_F(Progressing, TheListShowsBeforeTheLookUpsAnswerAndLosesOnlyTheGoneRows) {
    start_drive();
    make_photo(root / "a.jpg", 200, 100);
    Main& w = open();
    choose({root / "a.jpg"});
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
        share(name);
    }
    ASSERT_EQ(parts(w).table->rowCount(), 6);
    // A share of another account, recorded by another instance: not in the table yet, and kept
    // without a look-up.
    parvelo::db::add_share("I-other", "/Bilder/Share/Fremd", "https://1drv.ms/f/fremd", "", "view",
                           "anonymous", "2024-03-05T09:04:07", "D-other");
    const auto records = parvelo::db::list_shares();  // other, f, e, d, c, b, a
    for (const std::size_t gone : {2, 3, 5}) {        // e, d and b
        control("POST", "/delete", {{"path", records[gone].path}});
    }
    control("POST", "/reset", nlohmann::json::object());  // counts the connections from here
    // The drive's id, the listing of the share area, and one batch of look-ups by id for the
    // three shares it lacks, each delayed.
    control("POST", "/faults",
            {{"kind", "delay"},
             {"method", "GET"},
             {"path_prefix", "/v1.0/me/drive"},
             {"delay_ms", 400},
             {"count", 6}});
    int rows_then = -1;
    std::string first_row_then;
    QTimer::singleShot(200, &w, [&] {
        rows_then = parts(w).table->rowCount();
        first_row_then = cell(0, 2);
    });
    parts(w).out->clear();
    parts(w).btn_reload->click();

    EXPECT_EQ(rows_then, 7);
    EXPECT_EQ(first_row_then, "/Bilder/Share/Fremd");
    EXPECT_EQ(log_lines(), std::vector<std::string>{});
    ASSERT_EQ(parts(w).table->rowCount(), 4);
    for (const auto& [row, kept] : {std::pair{0, 0}, {1, 1}, {2, 4}, {3, 6}}) {
        EXPECT_EQ(cell(row, 1), std::to_string(records[kept].id)) << row;
        EXPECT_EQ(cell(row, 2), records[kept].path) << row;
    }
    EXPECT_EQ(parvelo::db::list_shares().size(), 4u);
    // Three requests for seven records.
    std::vector<std::string> sent;
    const nlohmann::json log = control("GET", "/log");
    for (const auto& entry : log["requests"]) {
        sent.push_back(entry["method"].get<std::string>() + " " +
                       entry["target"].get<std::string>().substr(0, 30));
    }
    EXPECT_EQ(sent,
              (std::vector<std::string>{"GET /v1.0/me/drive", "GET /v1.0/me/drive/root:/Bilder/Sh",
                                        "POST /v1.0/$batch"}));
}

TEST_F(Progressing, CancelledCleanupKeepsTheRecordsItHasNotVisited) {
    start_drive();
    make_photo(root / "a.jpg", 200, 100);
    Main& w = open();
    choose({root / "a.jpg"});
    for (const char* name : {"a", "b", "c"}) {
        share(name);
    }
    ASSERT_EQ(parts(w).table->rowCount(), 3);
    for (const auto& rec : parvelo::db::list_shares()) {
        control("POST", "/delete", {{"path", rec.path}});  // all three gone from the cloud
    }
    // Slow look-ups, and a cancel while the first one is under way.
    control("POST", "/faults",
            {{"kind", "delay"},
             {"method", "GET"},
             {"path_contains", "root:"},
             {"delay_ms", 300},
             {"count", 10}});
    Seen during;
    look_and_cancel_after(100, during);
    parts(w).out->clear();
    parts(w).btn_reload->click();
    EXPECT_EQ(during.text, "Prüfe Freigabe 0 von 3");
    EXPECT_EQ(log_lines(), std::vector<std::string>{"Abgebrochen."});
    // The cancel ended the first look-up while it was under way: no record was visited.
    EXPECT_EQ(parts(w).table->rowCount(), 3);
    EXPECT_EQ(parvelo::db::list_shares().size(), 3u);
    EXPECT_FALSE(parts(w).progress->isVisible());
}

// The deletion's steps without the window: each share counted before it is handled, a broken
// row logged between the others, and a cancel during a share's wait that finishes that share
// and leaves the next one alone.
TEST_F(Progressing, DeletionCountsItsSharesInOrderAndStopsAfterTheCancelledOne) {
    start_drive();
    make_photo(root / "a.jpg", 200, 100);
    open();
    choose({root / "a.jpg"});
    const fs::path first = share("eins");
    const fs::path second = share("zwei");
    const fs::path third = share("drei");
    const auto records = parvelo::db::list_shares();  // newest first
    ASSERT_EQ(records.size(), 3u);
    const std::string token = access_token();
    window.reset();  // and its token store

    WaitClock clock;
    clock.now = [this] { return stage.clock; };
    clock.sleep = [this](std::chrono::milliseconds d) { stage.clock += d; };
    graph::GraphClient gc(token, sim->base_url() + "/v1.0", clock);
    std::vector<std::string> seen;
    DeletionSteps steps;
    steps.starting = [&](std::size_t k, std::size_t n) {
        seen.push_back("starting " + std::to_string(k) + "/" + std::to_string(n));
    };
    steps.deleted = [&](std::size_t i) { seen.push_back("deleted " + std::to_string(i)); };
    steps.log = [&](const std::string& m) { seen.push_back(m); };
    const auto id = [](const db::ShareRecord& r) { return std::to_string(r.id); };

    delete_shares(gc, ShareHistory(), root,
                  {{id(records[2]), records[2].path},
                   {"7x", "/Bilder/Share/kaputt"},
                   {id(records[1]), records[1].path}},
                  steps);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "starting 1/3", "deleted 0", "Gelöscht: " + records[2].path, "starting 2/3",
                        "Löschen fehlgeschlagen (/Bilder/Share/kaputt): Ungültige Datensatz-ID "
                        "(„7x“)",
                        "starting 3/3", "deleted 2", "Gelöscht: " + records[1].path}));
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));

    // The drive keeps showing the folder after its deletion; the user cancels during the wait.
    keep_showing_deleted_items();
    make_photo(root / "Bilder" / "Share" / "vier" / "a.jpg", 10, 10);
    db::add_share("I-vier", "/Bilder/Share/vier", "https://example.org/vier", "", "view",
                  "anonymous", "2024-03-05T09:04:07", "");
    const auto vier = parvelo::db::list_shares().front();
    clock.sleep = [this](std::chrono::milliseconds d) {
        stage.clock += d;
        throw Cancelled{};
    };
    graph::GraphClient cancelling(token, sim->base_url() + "/v1.0", clock);
    seen.clear();
    EXPECT_THROW(delete_shares(cancelling, ShareHistory(), root,
                               {{id(records[0]), records[0].path}, {id(vier), vier.path}}, steps),
                 Cancelled);
    EXPECT_EQ(seen, (std::vector<std::string>{"starting 1/2", "deleted 0",
                                              "Gelöscht: " + records[0].path}));
    EXPECT_FALSE(fs::exists(third));
    EXPECT_TRUE(fs::exists(root / "Bilder" / "Share" / "vier"));
    ASSERT_EQ(parvelo::db::list_shares().size(), 1u);
    EXPECT_EQ(parvelo::db::list_shares().front().path, "/Bilder/Share/vier");
}

}  // namespace
}  // namespace parvelo::testing
