// SPDX-License-Identifier: MIT
#include <QClipboard>
#include <QGuiApplication>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>

#include <algorithm>

#include "base/files.h"
#include "base/utf8.h"
#include "db/db.h"
#include "test_support/photos.h"
#include "test_support/temp_dir.h"
#include "window_test/window_fixture.h"
#include "workflows/share_folder.h"

namespace fs = std::filesystem;

namespace parvelo::testing {
namespace {

using test_support::read_file;

// Finds the label by the start of its text, so it sees what the user sees. Without such a label it
// returns an empty string, which fails the caller's comparison.
QString label_text(Main& w) {
    for (QLabel* l : w.findChildren<QLabel*>()) {
        if (l->text().startsWith("OneDrive: ")) {
            return l->text();
        }
    }
    return {};
}

TEST_F(WindowTest, WidgetTreeTextsAndInitialState) {
    fs::create_directories(root);
    set_root(root);
    Main& w = open();
    EXPECT_EQ(w.windowTitle(), "Parvelo");
    EXPECT_EQ(w.size(), QSize(1200, 640));

    auto* tabs = w.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), "Neu teilen");
    EXPECT_EQ(tabs->tabText(1), "Freigaben");
    EXPECT_EQ(tabs->currentIndex(), 0);

    EXPECT_EQ(parts(w).btn_pick->text(), "Fotos aus OneDrive wählen");
    EXPECT_EQ(parts(w).list->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(parts(w).list->count(), 0);
    EXPECT_EQ(parts(w).cmb_rights->currentText(), "Nur lesen");
    EXPECT_EQ(parts(w).cmb_rights->count(), 2);
    EXPECT_EQ(parts(w).cmb_rights->itemText(1), "Bearbeiten");
    EXPECT_EQ(parts(w).cmb_expiry->currentText(), "Kein");
    EXPECT_EQ(parts(w).cmb_expiry->count(), 3);
    EXPECT_EQ(parts(w).cmb_expiry->itemText(1), "7 Tage");
    EXPECT_EQ(parts(w).cmb_expiry->itemText(2), "30 Tage");
    EXPECT_EQ(parts(w).customer->placeholderText(), "Kunde / Projekt");
    EXPECT_EQ(parts(w).btn_create->text(), "Ordner erzeugen + Link erstellen");
    EXPECT_TRUE(parts(w).out->isReadOnly());

    ASSERT_EQ(parts(w).table->columnCount(), 7);
    const QStringList headers = {"Ausw.", "ID", "Pfad", "Link", "Typ", "Scope", "Aktionen"};
    for (int c = 0; c < 7; ++c) {
        EXPECT_EQ(parts(w).table->horizontalHeaderItem(c)->text(), headers[c]);
    }
    EXPECT_EQ(parts(w).table->columnWidth(0), 60);
    EXPECT_EQ(parts(w).table->contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_EQ(parts(w).btn_reload->text(), "Liste aktualisieren");
    EXPECT_EQ(parts(w).btn_delete->text(), "Ausgewählte löschen");
}

// The states of the root at start-up: no variable, a variable naming a folder that does not exist,
// an empty folder, and a folder that already holds a share.
struct StartCase {
    const char* name;
    enum { Unset, Missing, Bare, WithShareArea } root;
};

class StartStates : public WindowTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartStates, LabelLogButtonsAndFolders) {
    const StartCase c = GetParam();
    if (c.root == StartCase::Bare || c.root == StartCase::WithShareArea) {
        fs::create_directories(root);
    }
    if (c.root == StartCase::WithShareArea) {
        write(root / "Bilder" / "Share" / "K_1" / "a.jpg", "x");
    }
    if (c.root != StartCase::Unset) {
        set_root(root);
    }
    Main& w = open();
    const bool present = c.root == StartCase::Bare || c.root == StartCase::WithShareArea;

    EXPECT_EQ(label_text(w).toStdString(),
              "OneDrive: " +
                  (c.root == StartCase::Unset ? std::string("nicht gefunden") : native_text(root)));
    EXPECT_EQ(parts(w).btn_pick->isEnabled(), present);
    EXPECT_EQ(parts(w).btn_create->isEnabled(), present);
    EXPECT_TRUE(parts(w).btn_reload->isEnabled());
    EXPECT_EQ(fs::is_directory(root / "Bilder" / "Share"), present);
    EXPECT_FALSE(fs::exists(work / "Bilder"));
    if (c.root == StartCase::WithShareArea) {
        EXPECT_TRUE(fs::exists(root / "Bilder" / "Share" / "K_1" / "a.jpg"));
    }

    // The history is initialised and the list loaded whatever the root; without config.json
    // the clean-up's sign-in fails, which the second line reports.
    EXPECT_TRUE(fs::exists(work / "share_history.db"));
    const auto lines = log_lines();
    std::size_t next = 0;
    if (!present) {
        ASSERT_GE(lines.size(), 1u);
        EXPECT_EQ(lines[0], "Kein OneDrive-Ordner gefunden. OneDrive-Client prüfen.");
        next = 1;
    }
    if (c.root == StartCase::WithShareArea) {  // K_1 has no record in the new history
        ASSERT_GE(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("Freigabe-Ordner ohne Eintrag im Verlauf: 1 (K_1) – ", 0), 0u)
            << lines[0];
        next = 1;
    }
    ASSERT_EQ(lines.size(), next + 1);
    EXPECT_EQ(lines[next].rfind("Warnung: Konnte Cleanup nicht durchführen (", 0), 0u);
}

// config.json names a service on this machine (the drive simulator's, say): the title and the
// log's first line, before even the missing root's, say so with its address.
TEST_F(WindowTest, ALocalTestServiceIsNamedInTheTitleAndTheFirstLine) {
    write(work / "config.json",
          R"({"client_id": "abc", "authority": "http://127.0.0.1:43210/common",
                                    "graph_url": "http://127.0.0.1:43210/v1.0"})");
    window = std::make_unique<Main>(stage.services());
    EXPECT_EQ(window->windowTitle(), "Parvelo – lokaler Testdienst http://127.0.0.1:43210");
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "Parvelo arbeitet gegen einen lokalen Testdienst (http://127.0.0.1:43210), nicht "
              "gegen Microsoft (config.json nennt ihn).");
    EXPECT_EQ(lines[1], "Kein OneDrive-Ordner gefunden. OneDrive-Client prüfen.");
}

// At start-up, the share folders that no record names are listed in one line before the share
// list is loaded; a record of another account's drive names its folder as well.
TEST_F(WindowTest, StartUpNamesTheShareFoldersThatNoRecordNames) {
    fs::create_directories(root);
    set_root(root);
    const fs::path share = root / "Bilder" / "Share";
    // Four folders, of which C_3 and D_4 get a record before the first start. The long name has
    // the form that the create action gives its folders.
    for (const char* name : {"Kunde A_20240305_090407_012345", "B_2", "C_3", "D_4"}) {
        fs::create_directories(share / name / "preview");
    }
    // The records are added before any window is opened, so the tables have to be made here first.
    db::init_db();
    db::add_share("I3", "/Bilder/Share/C_3", "https://1drv.ms/c", "", "view", "anonymous",
                  "2024-03-05T09:04:07", "this-drive");
    // A record with another drive ID, which must still keep D_4 out of the line.
    db::add_share("I4", "/Bilder/Share/D_4", "https://1drv.ms/d", "", "view", "anonymous",
                  "2024-03-05T09:04:07", "another-drive");
    // Closes the last window and starts a new one on the same folders and history. It returns the
    // first line of the log, or nothing for an empty log; taking the minimum keeps resize from
    // adding an empty line.
    const auto first_lines = [&] {
        window.reset();
        open();
        auto lines = log_lines();
        lines.resize(std::min<std::size_t>(lines.size(), 1));
        return lines;
    };
    // The names come sorted, B_2 before Kunde A, although the folders were made in the other
    // order.
    EXPECT_EQ(first_lines(),
              std::vector<std::string>{"Freigabe-Ordner ohne Eintrag im Verlauf: 2 (B_2, Kunde "
                                       "A_20240305_090407_012345) – in OneDrive unter Bilder/Share "
                                       "prüfen und bei Bedarf löschen."});

    db::add_share("I1", "/Bilder/Share/Kunde A_20240305_090407_012345", "https://1drv.ms/a", "",
                  "view", "anonymous", "2024-03-05T09:04:07", "this-drive");
    db::add_share("I2", "/Bilder/Share/B_2", "https://1drv.ms/b", "", "view", "anonymous",
                  "2024-03-05T09:04:07", "this-drive");
    const auto recorded = first_lines();
    ASSERT_EQ(recorded.size(), 1u);
    // All four folders now have a record, so the line about folders is gone and the clean-up
    // warning moves up to first place.
    EXPECT_EQ(recorded[0].rfind("Warnung: Konnte Cleanup nicht durchführen (", 0), 0u);

    // A history that cannot be read knows no records: then nothing is said about folders.
    fs::create_directories(share / "E_5");
    // Replaces the history with bytes that are no database.
    write(work / "share_history.db", std::string(6000, 'x'));
    const auto unusable = first_lines();
    ASSERT_EQ(unusable.size(), 1u);
    EXPECT_EQ(unusable[0].rfind("Verlauf nicht nutzbar: ", 0), 0u);
    // Nothing follows the message about the history, not even the clean-up warning that the other
    // starts end with.
    EXPECT_EQ(log_lines().size(), 1u);
}

// The name of each case becomes part of the test's name, where just letters, digits and
// underscores are allowed.
INSTANTIATE_TEST_SUITE_P(Roots, StartStates,
                         ::testing::Values(StartCase{"unset", StartCase::Unset},
                                           StartCase{"missing", StartCase::Missing},
                                           StartCase{"bare", StartCase::Bare},
                                           StartCase{"share_area", StartCase::WithShareArea}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, PhotoSelectionReplacesTheListAndCounts) {
    write(root / "a" / "IMG_0001.JPG", "x");
    write(root / "b.png", "x");
    write(tmp / "OneDrive - Firma" / "c.jpg", "x");
    write(tmp / "Desktop" / "d.jpg", "x");
    set_root(root);
    stage.file_choices = {
        {QString::fromStdString(to_utf8(root / "a" / "IMG_0001.JPG")),
         QString::fromStdString(to_utf8(tmp / "OneDrive - Firma" / "c.jpg")),
         QString::fromStdString(to_utf8(root / "b.png"))},
        {QString::fromStdString(to_utf8(root / "b.png"))},
        {QString::fromStdString(to_utf8(tmp / "Desktop" / "d.jpg"))},
    };
    Main& w = open();
    parts(w).out->clear();

    w.pick_files();
    EXPECT_EQ(stage.file_filters.at(0),
              QStringLiteral("Bilder (*.jpg *.jpeg *.png *.heic *.heif *.tif *.tiff *.webp)"));
    ASSERT_EQ(parts(w).list->count(), 2);
    EXPECT_EQ(parts(w).list->item(0)->text().toStdString(), native_text(root / "a" / "IMG_0001.JPG"));
    EXPECT_EQ(log_lines().back(), "2 Datei(en) gewählt.");

    w.pick_files();
    ASSERT_EQ(parts(w).list->count(), 1);
    EXPECT_EQ(parts(w).list->item(0)->text().toStdString(), native_text(root / "b.png"));

    w.pick_files();  // outside the root only
    EXPECT_EQ(parts(w).list->count(), 0);
    EXPECT_EQ(log_lines().back(), "0 Datei(en) gewählt.");

    stage.file_choices = {{QString::fromStdString(to_utf8(root / "b.png"))}};
    w.pick_files();
    w.pick_files();  // cancelled
    EXPECT_EQ(parts(w).list->count(), 0);
    EXPECT_EQ(log_lines().back(), "0 Datei(en) gewählt.");
}

// A dialog that names a photo twice (Wine's can) gives one entry, so the share holds it once.
TEST_F(WindowTest, PhotoNamedTwiceByTheDialogIsListedOnce) {
    write(root / "b.png", "x");
    write(root / "IMG_3107.jpg", "x");
    set_root(root);
    const QString flower = QString::fromStdString(to_utf8(root / "b.png"));
    const QString photo = QString::fromStdString(to_utf8(root / "IMG_3107.jpg"));
    stage.file_choices = {{flower, photo, flower}};
    Main& w = open();
    parts(w).out->clear();

    w.pick_files();
    ASSERT_EQ(parts(w).list->count(), 2);
    EXPECT_EQ(parts(w).list->item(0)->text().toStdString(), native_text(root / "b.png"));
    EXPECT_EQ(parts(w).list->item(1)->text().toStdString(), native_text(root / "IMG_3107.jpg"));
    EXPECT_EQ(log_lines().back(), "2 Datei(en) gewählt.");
}

// File names and messages reach the log as they are: nothing in them is taken for markup.
TEST_F(WindowTest, LogShowsTextAsItIsAndKeepsTheNewestLineInView) {
    Main& w = open();
    w.show();
    parts(w).out->clear();
    const std::vector<std::string> messages = {
        "<b>fett</b>.jpg",
        "Übersprungen: <img src=x>.png (kaputt)",
        "<table><tr><td>Zelle</td></tr></table>",
        "Tom &amp; Jerry <3 &lt;i&gt;.jpg",
        "  zwei  Leerzeichen  ",
    };
    for (const auto& m : messages) {
        w.log(m);
    }
    EXPECT_EQ(log_lines(), messages);
    const QTextDocument* doc = parts(w).out->document();
    EXPECT_EQ(doc->blockCount(), static_cast<int>(messages.size()));
    EXPECT_TRUE(doc->rootFrame()->childFrames().isEmpty()) << "a table was made";
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            EXPECT_FALSE(format.isImageFormat()) << block.text().toStdString();
            EXPECT_LT(format.fontWeight(), QFont::Bold) << block.text().toStdString();
        }
    }

    for (int i = 0; i < 200; ++i) {
        w.log("Zeile " + std::to_string(i));
    }
    const QScrollBar* bar = parts(w).out->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()) << "the newest line is out of view";
}

// Writes a picture of one even grey; the tests need its size and a readable file, not its content.
void make_photo(const fs::path& p, int w, int h) {
    test_support::write_grey(p, w, h, 128);
}

TEST_F(WindowTest, StartRemovesWhatCrashedExportsLeftInTheShareArea) {
    const fs::path folder = root / "Bilder" / "Share" / "K_1";
    write(folder / "Bilder.pdf", "das frühere PDF");
    const fs::path leftover = parvelo::files::temp_name_beside(folder / "Bilder.pdf");
    write(leftover, "halb");
    write(folder / "Bilder.pdf.1.tmp", "vom Benutzer");
    set_root(root);

    // A Parvelo that cannot tell whether it is the only one leaves them: they may be another's
    // files being written.
    window = std::make_unique<Main>(stage.services());
    window->start(false);
    EXPECT_TRUE(fs::exists(leftover));
    window.reset();

    open();
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_EQ(read_file(folder / "Bilder.pdf"), "das frühere PDF");
    EXPECT_EQ(read_file(folder / "Bilder.pdf.1.tmp"), "vom Benutzer");
    const auto lines = log_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Aufgeräumt: 1 unvollständige Datei(en) früherer Exporte und Vorschauen "
                         "entfernt."),
              1);
}

TEST_F(WindowTest, CreateActionAssemblesTheShareFolder) {
    make_photo(root / "a" / "IMG_1.jpg", 2000, 1000);
    make_photo(root / "b" / "IMG_1.jpg", 400, 300);  // same name from another folder
    make_photo(root / "c" / "gone.png", 300, 200);
    set_root(root);
    Main& w = open();

    w.create_and_share();
    EXPECT_EQ(log_lines().back(), "Keine Dateien gewählt.");
    EXPECT_TRUE(parts(w).btn_create->isEnabled());
    EXPECT_TRUE(fs::is_empty(root / "Bilder" / "Share"));

    stage.file_choices = {{QString::fromStdString(to_utf8(root / "a" / "IMG_1.jpg")),
                           QString::fromStdString(to_utf8(root / "b" / "IMG_1.jpg")),
                           QString::fromStdString(to_utf8(root / "c" / "gone.png"))}};
    w.pick_files();
    fs::remove(root / "c" / "gone.png");
    parts(w).customer->setText(QString::fromUtf8("\u00a0 Kunde: A/B \t"));
    stage.wall =
        std::chrono::system_clock::from_time_t(1709625847) + std::chrono::microseconds(12345);
    parts(w).out->clear();
    w.create_and_share();

    std::vector<fs::path> folders;
    for (const auto& e : fs::directory_iterator(root / "Bilder" / "Share")) {
        folders.push_back(e.path());
    }
    ASSERT_EQ(folders.size(), 1u);
    const fs::path folder = folders[0];
    const std::string name = to_utf8(folder.filename());
    EXPECT_EQ(name.rfind("Kunde_ A_B_", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 7), "_012345") << name;

    const auto lines = log_lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("Fehler beim Verlinken gone.png: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("Ordner erstellt: " + native_text(folder) +
                                 " | Dateien verlinkt: 2 | nicht verlinkt: gone.png (",
                             0),
              0u)
        << lines[1];
    // Without settings the sign-in fails and the action ends with the button enabled again.
    EXPECT_EQ(lines[2].rfind("OAuth fehlgeschlagen: ", 0), 0u) << lines[2];
    EXPECT_TRUE(parts(w).btn_create->isEnabled());

    // The second IMG_1.jpg is linked beside the first, and each has its own preview.
    EXPECT_TRUE(fs::equivalent(folder / "IMG_1.jpg", root / "a" / "IMG_1.jpg"));
    EXPECT_TRUE(fs::equivalent(folder / "IMG_1 (2).jpg", root / "b" / "IMG_1.jpg"));
    EXPECT_EQ(test_support::hard_link_count(root / "b" / "IMG_1.jpg"), 2u);
    EXPECT_EQ(test_support::picture_size(folder / "preview" / "IMG_1.webp").width, 1600);
    EXPECT_EQ(test_support::picture_size(folder / "preview" / "IMG_1 (2).webp").width, 400);
    EXPECT_FALSE(fs::exists(folder / "preview" / "gone.webp"));
}

// The handlers take a share row's record and a photo's path from the data that the row and the
// entry carry, never from the texts shown.
TEST_F(WindowTest, HandlersReadRecordsAndPathsNotTheTextsShown) {
    make_photo(root / "a" / "IMG_1.jpg", 400, 300);
    set_root(root);
    db::init_db();
    db::add_share("I1", "/Bilder/Share/K_1", "https://1drv.ms/k1", "", "view", "anonymous",
                  "2024-03-05T09:04:07", "this-drive");
    stage.file_choices = {{QString::fromStdString(to_utf8(root / "a" / "IMG_1.jpg"))}};
    Main& w = open();
    w.show();
    ASSERT_EQ(parts(w).table->rowCount(), 1);
    for (int column = 1; column <= 3; ++column) {
        parts(w).table->item(0, column)->setText(QStringLiteral("anders"));
    }
    QGuiApplication::clipboard()->setText(QStringLiteral("vorher"));
    stage.menu_choice = QStringLiteral("Link kopieren");
    w.open_context_menu(parts(w).table->visualItemRect(parts(w).table->item(0, 3)).center());
    EXPECT_EQ(stage.menus, 1);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "https://1drv.ms/k1");

    w.pick_files();
    ASSERT_EQ(parts(w).list->count(), 1);
    parts(w).list->item(0)->setText(QString::fromStdString(to_utf8(root / "a" / "anders.jpg")));
    parts(w).out->clear();
    w.create_and_share();
    const auto lines = log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find(" | Dateien verlinkt: 1"), std::string::npos) << lines[0];
}

// The customer field takes no more than the share folder's name can hold, says so at its limit,
// and a text of that length makes a folder.
TEST_F(WindowTest, TheCustomerTextIsBoundAndItsLongestFormMakesAFolder) {
    make_photo(root / "a.jpg", 40, 30);
    set_root(root);
    Main& w = open();
    // The name bounds it where the share area's path is short (232 bytes, so that the name has
    // 255 with the time stamp); on Windows its path does too.
    const std::size_t limit = customer_text_limit(root / "Bilder" / "Share");
#ifndef _WIN32
    ASSERT_EQ(limit, 232u);
#endif
    ASSERT_GT(limit, 40u);
    const int chars = static_cast<int>(limit);

    parts(w).customer->setText(QString(292, 'K'));
    EXPECT_EQ(parts(w).customer->text().size(), chars);
    EXPECT_FALSE(parts(w).customer_hint->isHidden());
    EXPECT_TRUE(parts(w).customer_hint->text().contains(QString::number(chars)))
        << parts(w).customer_hint->text().toStdString();
    parts(w).customer->setText(QStringLiteral("Bäckerei Müller & Söhne"));
    EXPECT_TRUE(parts(w).customer_hint->isHidden());

    // Umlauts take two bytes each: half as many fill the text to its limit.
    parts(w).customer->setText(QString(300, QChar(0xFC)));
    EXPECT_EQ(parts(w).customer->text(), QString(chars / 2, QChar(0xFC)));
    stage.file_choices = {{QString::fromStdString(to_utf8(root / "a.jpg"))}};
    w.pick_files();
    parts(w).out->clear();
    w.create_and_share();
    const auto lines = log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("Ordner erstellt: ", 0), 0u) << lines[0];
    ASSERT_EQ(test_support::names_in(root / "Bilder" / "Share").size(), 1u);
    EXPECT_EQ(test_support::names_in(root / "Bilder" / "Share")[0].size(),
              static_cast<std::size_t>(chars / 2 * 2 + 23));
}

// At the window's own size the share list shows the customer's name: the path cell cuts its end
// where it must, the columns fill the table, and the tooltip keeps the whole path.
TEST_F(WindowTest, TheShareListShowsTheCustomersNameAtTheDefaultSize) {
    set_root(root);
    db::init_db();
    const std::string path = "/Bilder/Share/Bäckerei Müller & Söhne_20270104_122357_066589";
    db::add_share("I1", path, "https://1drv.ms/f/s!AbCdEfGhIjKlMnOp", "", "view", "anonymous",
                  "2027-01-04T12:24:01", "this-drive");
    Main& w = open();
    auto* tabs = w.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    tabs->setCurrentIndex(1);
    w.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(parts(w).table->rowCount(), 1);

    EXPECT_EQ(parts(w).table->item(0, 2)->text().toStdString(), path);
    EXPECT_EQ(parts(w).table->item(0, 2)->toolTip().toStdString(), path);
    EXPECT_EQ(parts(w).table->textElideMode(), Qt::ElideRight);
    // The cell's room for text: its width less the icon and the margins around both.
    const int room = parts(w).table->columnWidth(2) - parts(w).table->iconSize().width() - 24;
    const QString shown =
        parts(w).table->fontMetrics().elidedText(QString::fromStdString(path), Qt::ElideRight, room);
    const auto columns_text = [&] {
        std::string text = "window " + std::to_string(w.width()) + ", columns";
        for (int c = 0; c < parts(w).table->columnCount(); ++c) {
            text += " " + std::to_string(parts(w).table->columnWidth(c));
        }
        return text;
    };
    // The link gives up its room first: where it keeps more than its least width, the path has
    // all it needs.
    const int link = parts(w).table->columnWidth(3);
    EXPECT_GE(link, 80) << columns_text();
    EXPECT_LE(link, 250) << columns_text();
    const bool name_shown = shown.contains(QString::fromUtf8("Bäckerei Müller & Söhne"));
    if (link > 80) {
        EXPECT_TRUE(name_shown) << shown.toStdString() << " in " << room << " px; "
                                << columns_text();
    }
#ifndef _WIN32
    // With the desktop's fonts the default size has the room. (Under Wine the offscreen
    // platform's font is about half as wide again, and the buttons take most of the table.)
    EXPECT_TRUE(name_shown) << shown.toStdString() << " in " << room << " px; " << columns_text();
#endif

    int columns = 0;
    for (int c = 0; c < parts(w).table->columnCount(); ++c) {
        columns += parts(w).table->columnWidth(c);
    }
    EXPECT_GE(columns, parts(w).table->viewport()->width() - 2);
    EXPECT_LE(columns, parts(w).table->viewport()->width() + 2);
    // The row's buttons keep their full texts.
    for (auto* b : parts(w).table->cellWidget(0, 6)->findChildren<QPushButton*>()) {
        EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
    }
}

}  // namespace
}  // namespace parvelo::testing
