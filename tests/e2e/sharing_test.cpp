// SPDX-License-Identifier: MIT
#include <QCursor>
#include <QGuiApplication>
#include <set>
#include <thread>

#include "e2e_fixture.h"
#include "workflows/paths.h"
#include "workflows/sharing.h"

namespace fs = std::filesystem;

namespace parvelo::testing {
namespace {

// Follows one link through the places it reaches: log, clipboard, record, table row, mail button
// and context menu. The text read from the log is the reference for the rest, so a difference
// between any two of these places fails here.
TEST_F(EndToEnd, FirstShareFromSignInToClipboardRecordAndTopRow) {
    start_drive();
    make_photo(root / "Urlaub" / "IMG_1.jpg", 800, 600);
    make_photo(root / "Urlaub" / "IMG_2.png", 300, 400);
    Main& w = open();
    // Start-up signed in through the browser and loaded an empty history.
    ASSERT_EQ(stage.browser_urls.size(), 1u);
    EXPECT_EQ(parts(w).table->rowCount(), 0);
    // The sign-in names the account, as the drive reports its owner.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{local_service_line(),
                                                     "Bitte Anmeldung im Browser durchführen...",
                                                     SIM_ACCOUNT_LINE}));
    ASSERT_FALSE(access_token().empty());

    choose({root / "Urlaub" / "IMG_1.jpg", root / "Urlaub" / "IMG_2.png"});
    const fs::path folder = share("Kunde A");
    const std::string rel = "/Bilder/Share/" + folder.filename().string();

    // With the token cached, the action names no account again.
    const auto lines = log_lines();
    // The exact count keeps the indexes below meaningful: the share's four closing lines are 4 to
    // 7, and a second sign-in or account line would shift them.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[4], "Ordner erstellt: " + folder.string() + " | Dateien verlinkt: 2");
    EXPECT_EQ(lines[5], "Warte auf Cloud-Sync …");
    const std::string link = lines[6].substr(std::string("Link: ").size());
    // rfind with start position 0 can match at the very beginning only, so the result 0 means
    // "starts with" and a prefix found elsewhere does not count. The tests below use the same
    // idiom.
    EXPECT_EQ(lines[6].rfind("Link: " + sim->base_url() + "/s/", 0), 0u) << lines[6];
    EXPECT_EQ(lines[7], "Link in die Zwischenablage kopiert.");
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), link);
    EXPECT_TRUE(parts(w).btn_create->isEnabled());
    EXPECT_EQ(stage.browser_urls.size(), 1u);  // the cached token served the action

    const auto created = requests("POST", "/createLink");
    ASSERT_EQ(created.size(), 1u);
    // Compared as text, so the order of the keys counts, and so does the absence of
    // expirationDateTime when no expiry was chosen.
    EXPECT_EQ(created[0]["body"].get<std::string>(), R"({"type":"view","scope":"anonymous"})");

    const auto records = parvelo::db::list_shares();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].path, rel);
    EXPECT_EQ(records[0].web_url, link);
    // The link's permission, which the deletion revokes.
    EXPECT_FALSE(records[0].permission_id.value_or("").empty());
    EXPECT_EQ(records[0].link_type.value_or(""), "view");
    EXPECT_EQ(records[0].scope.value_or(""), "anonymous");
    EXPECT_EQ(records[0].created_at.value_or("").size(), 19u);

    ASSERT_EQ(parts(w).table->rowCount(), 1);
    EXPECT_EQ(cell(0, 1), std::to_string(records[0].id));
    EXPECT_EQ(cell(0, 2), rel);
    EXPECT_EQ(cell(0, 3), link);
    EXPECT_EQ(cell(0, 4), "view");
    EXPECT_EQ(cell(0, 5), "anonymous");
    // The flags are compared as a whole: the first cell can be ticked but neither selected nor
    // edited, and the link cell can be selected for reading but not changed.
    EXPECT_EQ(parts(w).table->item(0, 0)->flags(), Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    EXPECT_EQ(parts(w).table->item(0, 0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(parts(w).table->item(0, 3)->flags(), Qt::ItemIsEnabled | Qt::ItemIsSelectable);

    // The row's buttons carry the record's values.
    auto buttons = parts(w).table->cellWidget(0, 6)->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_EQ(buttons[0]->text(), "E-Mail senden");
    EXPECT_EQ(buttons[1]->text(), "PDF exportieren");
    EXPECT_EQ(buttons[2]->text(), "ZIP erstellen");
    buttons[0]->click();
    ASSERT_EQ(stage.urls->opened.size(), 1u);
    EXPECT_EQ(stage.urls->opened[0], mail::link_mail_url(link));

    // "Link kopieren" on the link column only.
    QGuiApplication::clipboard()->setText("vorher");
    const QPoint on_path = parts(w).table->visualItemRect(parts(w).table->item(0, 2)).center();
    w.open_context_menu(on_path);
    EXPECT_EQ(stage.menus, 0);
    w.open_context_menu(QPoint(5, parts(w).table->viewport()->height() - 2));  // below the last row
    EXPECT_EQ(stage.menus, 0);
    const QPoint on_link = parts(w).table->visualItemRect(parts(w).table->item(0, 3)).center();
    // No menu_choice is set yet, so this menu opens and is counted but copies nothing. The same
    // point is used again below with a choice, which makes the choice the one difference.
    w.open_context_menu(on_link);  // dismissed
    EXPECT_EQ(stage.menus, 1);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "vorher");
    EXPECT_EQ(last_line(), "Link in die Zwischenablage kopiert.");  // still the share's
    stage.menu_choice = "Link kopieren";
    w.open_context_menu(on_link);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), link);
    EXPECT_EQ(last_line(), "Link in die Zwischenablage kopiert: " + link);
}

TEST_F(EndToEnd, EditLinkWithThirtyDaysSendsTheExpiry) {
    start_drive();
    make_photo(root / "a.jpg", 200, 100);
    Main& w = open();
    choose({root / "a.jpg"});
    // Index 1 of the rights box is the edit link, and index 2 of the expiry box below it the
    // thirty days.
    parts(w).cmb_rights->setCurrentIndex(1);
    parts(w).cmb_expiry->setCurrentIndex(2);
    // The clock stands one second before the last moment of January, in a leap year. With the
    // second that share() adds, 2024-01-31 23:59:59.999999 plus 30 days passes February's 29 days
    // and ends on 1 March. The fraction has to be cut off: rounding it up would send
    // 2024-03-02T00:00:00Z.
    stage.wall = std::chrono::sys_days{std::chrono::year{2024} / 1 / 31} + std::chrono::hours(23) +
                 std::chrono::minutes(59) + std::chrono::seconds(58) +
                 std::chrono::microseconds(999999);
    share();  // adds one second: 23:59:59.999999
    const auto created = requests("POST", "/createLink");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["body"].get<std::string>(),
              R"({"type":"edit","scope":"anonymous","expirationDateTime":"2024-03-01T23:59:59Z"})");
    ASSERT_EQ(parts(w).table->rowCount(), 1);
    EXPECT_EQ(cell(0, 4), "edit");
}

// "Bearbeiten" asks first, since the share folder links the originals: an edit link as asked,
// copies that keep the originals untouched, or nothing at all. A view link asks nothing.
TEST_F(EndToEnd, AnEditLinkIsAskedForAndCopiesKeepTheOriginalsApart) {
    start_drive();
    const fs::path photo = root / "Bäckerei" / "a.jpg";
    make_photo(photo, 200, 100);
    Main& w = open();
    choose({photo});

    parts(w).cmb_rights->setCurrentIndex(1);
    // Cancel: no folder, no link, and a word that nothing was made.
    stage.choice = 2;
    const auto before = folders();
    // Called directly and not through share(), which hands back the folder that was made: here
    // there must be none.
    w.create_and_share();
    ASSERT_EQ(stage.choice_texts.size(), 1u);
    const QString question = stage.choice_texts[0];
    EXPECT_TRUE(question.contains("ändern und löschen")) << question.toStdString();
    EXPECT_TRUE(question.contains("Original")) << question.toStdString();
    EXPECT_EQ(stage.choice_answers[0],
              (QStringList{"Mit Bearbeitungslink teilen", "Kopien teilen", "Abbrechen"}));
    EXPECT_EQ(folders(), before);
    EXPECT_EQ(last_line(), "Freigabe abgebrochen: nichts erstellt.");
    EXPECT_TRUE(parts(w).btn_create->isEnabled());
    EXPECT_TRUE(requests("POST", "/createLink").empty());

    // Copies: the original keeps its one name, the share gets an edit link all the same.
    stage.choice = 1;
    parts(w).out->clear();
    const fs::path copied = share("Kopien");
    EXPECT_EQ(test_support::hard_link_count(photo), 1u);
    EXPECT_EQ(test_support::hard_link_count(copied / "a.jpg"), 1u);
    EXPECT_EQ(test_support::read_file(copied / "a.jpg"), test_support::read_file(photo));
    const std::string made = "Ordner erstellt: " + copied.string() + " | Dateien kopiert: 1 (";
    const auto lines = log_lines();
    ASSERT_GE(lines.size(), 4u);
    // A successful share ends with four lines: files, wait, link, clipboard. Counting back from
    // the end finds the first of them whatever was logged before; with 5 lines it is index 1.
    const std::string& files_line = lines[lines.size() - 4];
    // Both endings are right: whether the copy is a clone or a plain one depends on the file
    // system the test runs on.
    EXPECT_TRUE(files_line == made + "einfache Kopien)" ||
                files_line == made + "als Klon des Dateisystems, ohne zusätzlichen Platz)")
        << files_line;
    auto created = requests("POST", "/createLink");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["body"].get<std::string>(), R"({"type":"edit","scope":"anonymous"})");

    // As asked: hard links, so the original has a second name in the share folder.
    stage.choice = 0;
    const fs::path linked = share("Bearbeiten");
    EXPECT_EQ(test_support::hard_link_count(photo), 2u);
    // The count of 2 says that a second name exists somewhere; this says that it is the one in the
    // share folder, and not a file with equal content.
    EXPECT_TRUE(fs::equivalent(photo, linked / "a.jpg"));
    EXPECT_EQ(requests("POST", "/createLink").size(), 2u);
    EXPECT_EQ(stage.choice_texts.size(), 3u);

    // Back to a view link: the number of questions stays at 3, one for each edit share above,
    // while the number of created links still rises from 2 to 3.
    parts(w).cmb_rights->setCurrentIndex(0);
    share("Nur lesen");
    EXPECT_EQ(stage.choice_texts.size(), 3u);
    EXPECT_EQ(requests("POST", "/createLink").size(), 3u);
}

TEST_F(EndToEnd, ReusesAnAnonymousViewLinkTheFolderAlreadyCarries) {
    start_drive(1.0);  // the folder shows after a second: time to give it a link first
    make_photo(root / "a.jpg", 200, 100);
    Main& w = open();
    choose({root / "a.jpg"});
    parts(w).cmb_expiry->setCurrentIndex(1);
    std::string existing;
    // Runs inside the app's wait for the cloud, when the share folder exists on disk but no link
    // has been made yet. The test on the empty string lets the links be added in the first sleep
    // alone; later sleeps just pass time.
    stage.on_sleep = [&] {
        if (existing.empty()) {
            const auto folder = folders().at(0);
            // The edit link is there to be passed over: a search that looked at the anonymous
            // scope and not at the type could hand it out in place of the view link.
            control("POST", "/permissions",
                    {{"path", "/Bilder/Share/" + folder.filename().string()},
                     {"link", {{"type", "edit"}, {"scope", "anonymous"}}}});
            existing = control("POST", "/permissions",
                               {{"path", "/Bilder/Share/" + folder.filename().string()},
                                {"link", {{"type", "view"}, {"scope", "anonymous"}}}})["link"]
                           .value("webUrl", "");
        }
        // A real pause, so that the simulator's delay of one second runs out after about five
        // sleeps of 200 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };
    share();
    // Shows that the hook ran and was given a link; with an empty string the comparisons below
    // would prove nothing.
    ASSERT_FALSE(existing.empty());
    EXPECT_EQ(link_line(), "Link: " + existing);
    // The hook's two links came in through /permissions, so a createLink in the log could have
    // come from the app alone.
    EXPECT_TRUE(requests("POST", "/createLink").empty());
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), existing);
    EXPECT_EQ(parvelo::db::list_shares().at(0).web_url, existing);
}

TEST_F(EndToEnd, LogStaysPaintedAndCursorWaitsDuringTheCloudWait) {
    start_drive(1.0);
    make_photo(root / "a.jpg", 200, 100);
    Main& w = open();
    // A hidden window gets no paint events, so without this the counter would stay at 0.
    w.show();
    choose({root / "a.jpg"});

    // Counts paint events and returns false, so that each event still goes on to the viewport and
    // is painted as usual.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) {
                ++paints;
            }
            return false;
        }
    } counter;
    // A scroll area paints its content on its viewport, so the filter has to sit there and not on
    // the log widget itself.
    parts(w).out->viewport()->installEventFilter(&counter);
    // -1 stands for "wait line not seen yet". If the line never is the last one during a sleep,
    // the value stays below 1 and the check after the share fails.
    int paints_at_wait_line = -1;
    bool painted_during_wait = false;
    bool waited_with_wait_cursor = false;
    stage.on_sleep = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Takes the count at the first sleep that finds the wait line at the end of the log.
        // Paints that come later in the wait do not raise it, so the app must have painted before
        // it began to sleep.
        if (paints_at_wait_line < 0 && last_line() == "Warte auf Cloud-Sync …") {
            paints_at_wait_line = counter.paints;
        }
        painted_during_wait = painted_during_wait || counter.paints > 0;
        const QCursor* cursor = QGuiApplication::overrideCursor();
        // Overwritten at each sleep, so after the share it holds what the last sleep saw.
        waited_with_wait_cursor = cursor != nullptr && cursor->shape() == Qt::WaitCursor;
    };
    share();
    EXPECT_GE(paints_at_wait_line, 1) << "the line before the wait was not painted";
    EXPECT_TRUE(painted_during_wait);
    EXPECT_TRUE(waited_with_wait_cursor);
    // The override cursor is a stack in Qt; null means that the wait cursor was taken off again
    // and nothing is left over it.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(link_line().rfind("Link: ", 0), 0u) << last_line();
}

TEST_F(EndToEnd, FolderThatNeverShowsTimesOutWithoutRecord) {
    // An hour's delay lies far beyond the app's wait, so the lookup cannot succeed before the
    // time-out.
    start_drive(3600);
    make_photo(root / "a.jpg", 200, 100);
    Main& w = open();
    choose({root / "a.jpg"});
    const fs::path folder = share();
    EXPECT_EQ(last_line(), "Timeout: Ordner noch nicht in OneDrive sichtbar.");
    EXPECT_GE(stage.slept, std::chrono::seconds(58));
    // The time-out comes after the folder is filled: the files stay on disk, but without a link
    // there is neither a record nor a request to create one.
    EXPECT_TRUE(fs::exists(folder / "a.jpg"));
    EXPECT_TRUE(parvelo::db::list_shares().empty());
    EXPECT_TRUE(requests("POST", "/createLink").empty());
    EXPECT_TRUE(parts(w).btn_create->isEnabled());
}

// "#" and "%" are names that work and school drives do not sync: they become "_".
TEST_F(EndToEnd, FolderNameWithBlanksAmpersandAndUmlautsHashAndPercentDropped) {
    start_drive();
    make_photo(root / "Fotos" / "Blüte 1.jpg", 200, 100);
    Main& w = open();
    choose({root / "Fotos" / "Blüte 1.jpg"});
    const fs::path folder = share("Müller & Co #1 (100%)");
    const std::string name = folder.filename().string();
    // "#" and "%" each become "_", while blanks, ampersand, brackets and umlaut stay. The last "_"
    // parts the typed name from an ending that the test leaves open.
    EXPECT_EQ(name.rfind("Müller & Co _1 (100_)_", 0), 0u) << name;
    EXPECT_EQ(link_line().rfind("Link: ", 0), 0u) << last_line();
    ASSERT_EQ(parts(w).table->rowCount(), 1);
    EXPECT_EQ(cell(0, 2), "/Bilder/Share/" + name);
    // The same name as it travels in the address: ü as its two UTF-8 bytes %C3%BC, blank as %20,
    // "&" as %26 and the brackets as %28 and %29. "_" needs no encoding.
    const auto lookups =
        requests("GET", "/me/drive/root:/Bilder/Share/M%C3%BCller%20%26%20Co%20_1%20%28100_%29_");
    EXPECT_FALSE(lookups.empty());
}

// Bilder shared with anyone on the web: its link reaches every share folder's listing, and
// handing it out would give the customer all of Bilder. Neither kind of drive reuses or revokes
// it; a work drive whose organization forbids links for anyone says so.
TEST_F(EndToEnd, AParentsLinkIsNeitherHandedOutNorRevokedAndTheOrganizationsRefusalIsSaid) {
    start_drive();
    make_photo(root / "a.jpg", 200, 100);
    // Made before the first share, so that /Bilder is there to carry a link of its own when the
    // simulator is asked to add one.
    fs::create_directories(root / "Bilder" / "Share");
    Main& w = open();
    const nlohmann::json bilder =
        control("POST", "/permissions", {{"path", "/Bilder"}, {"link", {{"type", "view"}}}});
    const std::string bilder_url = bilder["link"]["webUrl"].get<std::string>();
    const std::string bilder_id = bilder["id"].get<std::string>();
    choose({root / "a.jpg"});
    // Each round shares and deletes again, so the second starts with an empty table and its row is
    // again row 0. The last round leaves the drive type at "business", which the checks after the
    // loop build on.
    for (const char* type : {"personal", "business"}) {
        SCOPED_TRACE(type);
        control("POST", "/settings", {{"drive_type", type}});
        share(type);
        ASSERT_EQ(link_line().rfind("Link: " + sim->base_url() + "/s/", 0), 0u) << last_line();
        EXPECT_NE(link_line(), "Link: " + bilder_url);
        ASSERT_EQ(parts(w).table->rowCount(), 1);
        parts(w).table->item(0, 0)->setCheckState(Qt::Checked);
        stage.answer_yes = true;
        parts(w).out->clear();
        w.delete_selected();
        EXPECT_EQ(last_line().rfind("Gelöscht: ", 0), 0u) << last_line();
        EXPECT_EQ(parts(w).table->rowCount(), 0);
    }
    // Covers the deletions of both rounds: no request named the permission of the parent folder.
    EXPECT_TRUE(requests("DELETE", "/permissions/" + bilder_id).empty());

    control("POST", "/settings", {{"forbid_anonymous_links", true}});
    parts(w).out->clear();
    share("verboten");
    EXPECT_EQ(last_line().rfind("Link-Erstellung fehlgeschlagen: Ihre Organisation erlaubt keine "
                                "Links für „Jeder mit dem Link“.",
                                0),
              0u)
        << last_line();
    // Both rounds deleted their shares, so an empty list means that the refused link left no
    // record.
    EXPECT_TRUE(parvelo::db::list_shares().empty());

    // A work drive offers links for the organization, which its policy allows.
    ASSERT_EQ(parts(w).cmb_rights->count(), 4);
    // Index 2 is the view link for the organization. The refusal of anonymous links is still
    // switched on, so this share succeeds because of its scope.
    parts(w).cmb_rights->setCurrentIndex(2);
    share("Kollegen");
    EXPECT_EQ(link_line().rfind("Link: " + sim->base_url() + "/s/", 0), 0u) << last_line();
    const auto records = parvelo::db::list_shares();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].scope.value_or(""), "organization");
    EXPECT_EQ(records[0].link_type.value_or(""), "view");
    EXPECT_EQ(cell(0, 5), "organization");
    EXPECT_EQ(requests("POST", "/createLink").back()["body"].get<std::string>(),
              R"({"type":"view","scope":"organization"})");
}

// A share is its folder, which keeps its item when it is renamed or moved: renamed in the share
// area, the record follows it; moved out, the row stays and its deletion takes only the links.
TEST_F(EndToEnd, ARenamedShareIsFollowedAndAMovedOutOneKeepsItsFolder) {
    start_drive();
    make_photo(root / "a.jpg", 200, 100);
    Main& w = open();
    choose({root / "a.jpg"});
    const fs::path typo = share("Mueller");
    const fs::path archived = share("Archiv");
    const auto rel = [](const std::string& area, const fs::path& f) {
        return area + "/" + f.filename().string();
    };
    const std::string archived_rel = rel("/Bilder/Share", archived);
    std::string archived_link;
    for (const auto& rec : parvelo::db::list_shares()) {
        if (rec.path == archived_rel) {
            archived_link = rec.web_url;
        }
    }
    ASSERT_FALSE(archived_link.empty());
    // Fetches a link as its receiver would. The base address is cut off because the client already
    // has host and port; no answer at all counts as not open, like any status but 200.
    const auto opens = [&](const std::string& url) {
        httplib::Client c("127.0.0.1", sim->port());
        const auto res = c.Get(url.substr(sim->base_url().size()));
        return res && res->status == 200;
    };
    // The link has to open now, or its failure to open after the deletion would not show that the
    // deletion revoked it.
    ASSERT_TRUE(opens(archived_link));

    const fs::path renamed = typo.parent_path() / ("Müller_" + typo.filename().string());
    fs::rename(typo, renamed);
    // A rename does not create missing parent folders, so the target has to exist first.
    fs::create_directories(root / "Bilder" / "Archiv");
    const fs::path moved = root / "Bilder" / "Archiv" / archived.filename();
    fs::rename(archived, moved);
    parts(w).out->clear();
    // Both folders have changed by now, so a single load has to tell the rename from the move.
    w.load_shares();
    const auto lines = log_lines();
    const auto logged = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(logged("Freigabe umbenannt: " + rel("/Bilder/Share", typo) + " → " +
                       rel("/Bilder/Share", renamed)))
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(logged("Freigabe liegt nicht mehr im Freigabe-Ordner: " + archived_rel +
                       " (jetzt " + rel("/Bilder/Archiv", moved) +
                       "); Löschen entfernt nur ihre Links."))
        << ::testing::PrintToString(lines);
    ASSERT_EQ(parts(w).table->rowCount(), 2);
    // The share made last stands on top, so "Archiv" is row 0. The row names the new place, but
    // the record keeps the old path, as the set of paths below shows; for the renamed share the
    // record itself changes.
    EXPECT_EQ(cell(0, 2), archived_rel + " (verschoben nach " + rel("/Bilder/Archiv", moved) + ")");
    EXPECT_EQ(cell(1, 2), rel("/Bilder/Share", renamed));
    std::set<std::string> paths;
    for (const auto& rec : parvelo::db::list_shares()) {
        paths.insert(rec.path);
    }
    EXPECT_EQ(paths, (std::set<std::string>{archived_rel, rel("/Bilder/Share", renamed)}));

    for (int r = 0; r < 2; ++r) {
        parts(w).table->item(r, 0)->setCheckState(Qt::Checked);
    }
    stage.answer_yes = true;
    parts(w).out->clear();
    w.delete_selected();
    // Deletion goes from the bottom row up, so the renamed share in row 1 is logged before the
    // moved one in row 0.
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{
                  "Gelöscht: " + rel("/Bilder/Share", renamed), "Gelöscht: " + archived_rel,
                  "Links entfernt; der Ordner liegt nicht mehr im Freigabe-Ordner und bleibt "
                  "erhalten: " +
                      rel("/Bilder/Archiv", moved)}));
    EXPECT_FALSE(fs::exists(renamed));
    EXPECT_TRUE(fs::exists(moved / "a.jpg"));
    EXPECT_FALSE(opens(archived_link));
    EXPECT_TRUE(parvelo::db::list_shares().empty());
    EXPECT_EQ(parts(w).table->rowCount(), 0);
}

TEST_F(EndToEnd, DeletesCheckedSharesBottomUpAndKeepsTheOneThatFails) {
    start_drive();
    make_photo(root / "a.jpg", 200, 100);
    Main& w = open();
    choose({root / "a.jpg"});
    const fs::path oldest = share("eins");
    const fs::path middle = share("zwei");
    const fs::path newest = share("drei");
    const auto rel = [](const fs::path& f) { return "/Bilder/Share/" + f.filename().string(); };
    ASSERT_EQ(parts(w).table->rowCount(), 3);
    EXPECT_EQ(cell(0, 2), rel(newest));
    EXPECT_EQ(cell(2, 2), rel(oldest));
    // With three records the middle one is at index 1 whether the list runs from the oldest or
    // from the newest.
    const std::string middle_id = parvelo::db::list_shares().at(1).item_id;
    parts(w).out->clear();

    w.delete_selected();
    EXPECT_EQ(log_lines(), std::vector<std::string>{"Keine Auswahl zum Löschen."});
    EXPECT_EQ(stage.questions, 0);

    for (int r = 0; r < 3; ++r) {
        parts(w).table->item(r, 0)->setCheckState(Qt::Checked);
    }
    stage.answer_yes = false;
    w.delete_selected();
    EXPECT_EQ(stage.questions, 1);
    EXPECT_EQ(parts(w).table->rowCount(), 3);
    // The single line is still "Keine Auswahl zum Löschen." from above: a declined question logs
    // nothing.
    EXPECT_EQ(log_lines().size(), 1u);

    // The item's id limits the fault to requests for the middle share. Five answers are set up and
    // not one, so that a repeated request would meet the error as well.
    control("POST", "/faults",
            {{"kind", "status"},
             {"method", "DELETE"},
             {"path_contains", "/items/" + middle_id},
             {"status", 500},
             {"count", 5},
             {"code", "generalException"},
             {"message", "Serverfehler"}});
    stage.answer_yes = true;
    parts(w).out->clear();
    w.delete_selected();
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 3u);
    // Rows 2, 1 and 0 in this order. Going upwards, the removal of a row does not shift the ones
    // still to come, and the failure in the middle does not stop the run before the newest.
    EXPECT_EQ(lines[0], "Gelöscht: " + rel(oldest));
    EXPECT_EQ(lines[1].rfind("Löschen fehlgeschlagen (" + rel(middle) + "): ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("Serverfehler"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "Gelöscht: " + rel(newest));

    ASSERT_EQ(parts(w).table->rowCount(), 1);
    EXPECT_EQ(cell(0, 2), rel(middle));
    // The failed row keeps its tick, so a further deletion would take it up again without a new
    // selection.
    EXPECT_EQ(parts(w).table->item(0, 0)->checkState(), Qt::Checked);
    EXPECT_FALSE(fs::exists(oldest));
    EXPECT_FALSE(fs::exists(newest));
    EXPECT_TRUE(fs::exists(middle));
    ASSERT_EQ(parvelo::db::list_shares().size(), 1u);
    EXPECT_EQ(parvelo::db::list_shares()[0].path, rel(middle));
    EXPECT_TRUE(fs::exists(root / "a.jpg"));  // the photo itself is never touched

    // One anonymous link per share was removed (the middle one's removal failed); the owner's
    // permission that each folder also carries got no request of its own.
    EXPECT_EQ(requests("DELETE", "/permissions/").size(), 3u);
}

TEST_F(EndToEnd, CleanupDropsOnlySharesTheCloudReportsAsNotFound) {
    start_drive();
    make_photo(root / "a.jpg", 200, 100);
    Main& w = open();
    choose({root / "a.jpg"});
    const fs::path kept = share("bleibt");
    const fs::path gone = share("weg");
    // Deletes in the simulated cloud and leaves the folder on disk, so the cloud's answer is what
    // the cleanup has to go by.
    control("POST", "/delete", {{"path", "/Bilder/Share/" + gone.filename().string()}});

    // A server error, and answers without an item that are no "not found" either.
    for (const int status : {500, 202, 204, 302}) {
        SCOPED_TRACE(status);
        control("POST", "/faults",
                {{"kind", "status"},
                 {"method", "GET"},
                 {"path_contains", "/root:"},
                 {"status", status},
                 {"count", 10}});
        parts(w).out->clear();
        w.load_shares();
        EXPECT_TRUE(log_lines().empty()) << last_line();
        EXPECT_EQ(parts(w).table->rowCount(), 2);
        EXPECT_EQ(parvelo::db::list_shares().size(), 2u);
        // Ten answers may be more than one load uses up; what is left must not reach the next
        // round or the load after the loop.
        control("DELETE", "/faults");
    }

    control("DELETE", "/faults");
    w.load_shares();
    ASSERT_EQ(parts(w).table->rowCount(), 1);
    EXPECT_EQ(cell(0, 2), "/Bilder/Share/" + kept.filename().string());
    EXPECT_TRUE(fs::exists(gone));  // the cleanup only forgets the record
}

TEST_F(EndToEnd, FailingSignInIsReportedAndNothingIsChanged) {
    start_drive();
    make_photo(root / "a.jpg", 200, 100);
    Main& w = open();
    choose({root / "a.jpg"});
    const fs::path first = share("eins");
    ASSERT_EQ(parts(w).table->rowCount(), 1);

    // From here on the token endpoint refuses and no token is cached.
    control("POST", "/faults",
            {{"kind", "status"},
             {"method", "POST"},
             {"path_contains", "/oauth2/v2.0/token"},
             {"status", 400},
             {"code", "invalid_grant"},
             {"count", 10}});
    // The cached sign-in has to go as well: with a usable token the share would not ask the token
    // endpoint, and the fault would not be met.
    stage.store->record.reset();
    const fs::path second = share("zwei");
    EXPECT_EQ(last_line().rfind("OAuth fehlgeschlagen: ", 0), 0u) << last_line();
    EXPECT_NE(last_line().find("400"), std::string::npos) << last_line();
    // The folder is made before the sign-in is needed, so it is there although the share failed;
    // the record comes with the link and is missing.
    EXPECT_TRUE(fs::exists(second / "a.jpg"));
    EXPECT_EQ(parvelo::db::list_shares().size(), 1u);
    EXPECT_TRUE(parts(w).btn_create->isEnabled());

    parts(w).table->item(0, 0)->setCheckState(Qt::Checked);
    w.delete_selected();
    EXPECT_EQ(last_line().rfind("OAuth fehlgeschlagen: ", 0), 0u) << last_line();
    ASSERT_EQ(parts(w).table->rowCount(), 1);
    EXPECT_EQ(parts(w).table->item(0, 0)->checkState(), Qt::Checked);
    EXPECT_TRUE(fs::exists(first));
    // The sign-in failed before anything was sent to the drive, so row, tick, folder and links are
    // as they were.
    EXPECT_TRUE(requests("DELETE", "/me/drive").empty());

    w.load_shares();
    // Loading does not depend on the sign-in: the cleanup is skipped with a warning, and the
    // stored record is still shown.
    EXPECT_EQ(last_line().rfind("Warnung: Konnte Cleanup nicht durchführen (", 0), 0u);
    EXPECT_EQ(parts(w).table->rowCount(), 1);
}

}  // namespace
}  // namespace parvelo::testing
