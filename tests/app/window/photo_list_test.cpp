// SPDX-License-Identifier: MIT
// The photo list's thumbnails and drops, and the share table's preview icons.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include "db/db.h"
#include "test_support/photos.h"
#include "window/thumbnail_loader.h"
#include "window_test/window_fixture.h"

namespace fs = std::filesystem;

namespace parvelo::testing {
namespace {

using test_support::BLUE;
using test_support::GREEN;
using test_support::RED;
using test_support::WHITE;

QString text_of(const fs::path& p) {
    return QString::fromStdString(p.string());
}

// The photo and count - 1 hard links to it beside it: as many photos to list, the list taking
// each once, with one file's decoding time each.
QStringList photo_and_links(const fs::path& photo, int count) {
    QStringList names{text_of(photo)};
    for (int i = 1; i < count; ++i) {
        fs::path link = photo;
        link.replace_filename(photo.stem().string() + "_" + std::to_string(i) +
                              photo.extension().string());
        fs::create_hard_link(photo, link);
        names << text_of(link);
    }
    return names;
}

QImage image_of(const QIcon& icon, int side = PhotoList::THUMBNAIL_SIDE) {
    return icon.pixmap(QSize(side, side)).toImage();
}

// The photo on an icon's clear square: the part that is not transparent.
QImage photo_on(const QIcon& icon, int side = PhotoList::THUMBNAIL_SIDE) {
    const QImage image = image_of(icon, side).convertToFormat(QImage::Format_ARGB32);
    QRect opaque;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0) {
                opaque |= QRect(x, y, 1, 1);
            }
        }
    }
    EXPECT_EQ(image.size(), QSize(side, side));
    return image.copy(opaque);
}

// Top left, top right, bottom left, bottom right, sampled well inside each quadrant.
std::array<int, 4> corners(const QImage& image) {
    const int w = image.width(), h = image.height();
    std::array<int, 4> seen{};
    const QPoint points[] = {{w / 8, h / 8},
                             {w - 1 - w / 8, h / 8},
                             {w / 8, h - 1 - h / 8},
                             {w - 1 - w / 8, h - 1 - h / 8}};
    for (std::size_t i = 0; i < 4; ++i) {
        const QColor c = image.pixelColor(points[i]);
        seen[i] = test_support::quadrant_of(c.red(), c.green(), c.blue());
    }
    return seen;
}

bool thumbnails_done(Main& w) {
    return QTest::qWaitFor([&] { return parts(w).list->thumbnails_pending() == 0; }, 10000);
}

TEST_F(WindowTest, ThumbnailsAppearUprightAndUnreadablePhotosGetTheNeutralIcon) {
    struct Expected {
        fs::path photo;
        QSize size;
        std::array<int, 4> upright;
    };
    const fs::path sideways =
        test_support::write_quadrants(root / "Garten" / "a.jpg", 2400, 1200, 6);
    std::vector<Expected> rows = {{sideways, {48, 96}, {BLUE, RED, WHITE, GREEN}}};
#ifndef _WIN32
    // The Windows build of libvips has no HEVC encoder to make this photo with; its decoding
    // is tested there with a camera's photo (imaging_tests).
    rows.push_back({test_support::write_quadrants(root / "IMG_1.heic", 800, 600),
                    {96, 72},
                    {RED, GREEN, BLUE, WHITE}});
#endif
    const fs::path broken = root / "broken.jpg";
    write(broken, "no photo");
    const fs::path small = test_support::write_quadrants(root / "small.png", 60, 40);
    rows.push_back({small, {60, 40}, {RED, GREEN, BLUE, WHITE}});
    set_root(root);
    QStringList choice;
    for (const auto& row : rows) {
        choice << text_of(row.photo);
    }
    const int broken_row = static_cast<int>(rows.size()) - 1;  // before the last photo
    choice.insert(broken_row, text_of(broken));
    stage.file_choices = {choice};
    Main& w = open();
    w.pick_files();

    // At once: every entry, each with the tile, and the path as its text.
    ASSERT_EQ(parts(w).list->count(), choice.size());
    EXPECT_EQ(parts(w).list->thumbnails_pending(), static_cast<std::size_t>(choice.size()));
    const QImage tile = image_of(parts(w).list->placeholder_icon());
    for (int row = 0; row < choice.size(); ++row) {
        EXPECT_EQ(image_of(parts(w).list->item(row)->icon()), tile) << row;
    }

    ASSERT_TRUE(thumbnails_done(w));
    for (const auto& row : rows) {
        const auto items = parts(w).list->findItems(text_of(row.photo), Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1) << row.photo;
        const QImage thumbnail = photo_on(items[0]->icon());
        EXPECT_EQ(thumbnail.size(), row.size) << row.photo;
        EXPECT_EQ(corners(thumbnail), row.upright) << row.photo;
    }
    const QImage unreadable = image_of(parts(w).list->item(broken_row)->icon());
    EXPECT_EQ(unreadable, image_of(parts(w).list->unreadable_icon()));
    EXPECT_NE(unreadable, tile);
    EXPECT_EQ(parts(w).list->item(broken_row)->text(), text_of(broken));
}

TEST_F(WindowTest, AThousandPhotosListAtOnceAndANewChoiceDropsTheirThumbnails) {
    // A PNG shrinks only after decoding, so each of these thumbnails takes a while.
    const fs::path big = test_support::write_quadrants(root / "big.png", 4000, 3000);
    const fs::path small = test_support::write_quadrants(root / "small.png", 60, 40);
    set_root(root);
    stage.file_choices = {photo_and_links(big, 1000), photo_and_links(small, 2)};
    Main& w = open();

    QElapsedTimer timer;
    timer.start();
    w.pick_files();
    EXPECT_LT(timer.elapsed(), 1000);
    ASSERT_EQ(parts(w).list->count(), 1000);
    EXPECT_EQ(parts(w).list->thumbnails_pending(), 1000u);
    EXPECT_EQ(image_of(parts(w).list->item(999)->icon()), image_of(parts(w).list->placeholder_icon()));

    // Queued behind the thousand, the new thumbnails would take many seconds.
    w.pick_files();
    ASSERT_EQ(parts(w).list->count(), 2);
    ASSERT_TRUE(thumbnails_done(w));
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(photo_on(parts(w).list->item(row)->icon()).size(), QSize(60, 40)) << row;
    }
}

TEST_F(WindowTest, TheWindowClosesWhileThumbnailsLoad) {
    const fs::path big = test_support::write_quadrants(root / "big.png", 4000, 3000);
    set_root(root);
    stage.file_choices = {photo_and_links(big, 1000)};
    open().pick_files();
    QCoreApplication::processEvents();

    QElapsedTimer timer;
    timer.start();
    window.reset();
    // Only the thumbnails being made are waited for.
    EXPECT_LT(timer.elapsed(), 5000);
    // What the workers had finished must not reach the closed window.
    QCoreApplication::processEvents();
}

// Drags the urls over the list and drops them, as a file manager does, offering to copy, move
// or link, with Shift held, which proposes the move. Returns whether the list took the drop.
bool drop(PhotoList& list, const QList<QUrl>& urls, const QString& text = {}) {
    QMimeData data;
    if (!urls.isEmpty()) {
        data.setUrls(urls);
    }
    if (!text.isEmpty()) {
        data.setText(text);
    }
    const QPoint at = list.viewport()->rect().center();
    const auto offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(list.viewport(), &enter);
    QDragMoveEvent move(at, offered, &data, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(list.viewport(), &move);
    if (!enter.isAccepted() || !move.isAccepted()) {
        return false;
    }
    QDropEvent dropped(QPointF(at), offered, &data, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(list.viewport(), &dropped);
    // Taken as a move, the file manager would delete the photos.
    EXPECT_EQ(dropped.dropAction(), Qt::CopyAction);
    return dropped.isAccepted();
}

QList<QUrl> urls_of(const std::vector<fs::path>& paths) {
    QList<QUrl> urls;
    for (const auto& p : paths) {
        urls.append(QUrl::fromLocalFile(text_of(p)));
    }
    return urls;
}

TEST_F(WindowTest, DroppedPhotosAreAddedByThePickersRulesOnce) {
    const fs::path a = root / "a";
    for (const fs::path& p : {a / "b.jpg", a / "A.PNG", a / "notes.txt", a / "sub" / "deep.jpg",
                              root / "top.heic", root / "more.jpg", tmp / "Desktop" / "out.jpg"}) {
        write(p, "x");
    }
    set_root(root);
    stage.file_choices = {{text_of(root / "more.jpg")}};
    Main& w = open();
    parts(w).out->clear();

    struct Step {
        const char* what;
        QList<QUrl> urls;
        const char* count;
        std::vector<fs::path> list;  // afterwards
    };
    const Step steps[] = {
        {"files",
         urls_of({root / "top.heic", tmp / "Desktop" / "out.jpg", a / "notes.txt"}),
         "1",
         {root / "top.heic"}},
        {"a folder, by name, not its sub-folder, and a photo listed already",
         urls_of({a, root / "top.heic"}),
         "2",
         {root / "top.heic", a / "A.PNG", a / "b.jpg"}},
        {"only web addresses",
         {QUrl("https://example.org/c.jpg")},
         "0",
         {root / "top.heic", a / "A.PNG", a / "b.jpg"}},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(drop(*parts(w).list, step.urls)) << step.what;
        EXPECT_EQ(log_lines().back(), std::string(step.count) + " Datei(en) gewählt.") << step.what;
        EXPECT_EQ(parts(w).list->photos(), step.list) << step.what;
    }
    EXPECT_EQ(log_lines().size(), 3u);

    // Plain text is no drop for the list.
    EXPECT_FALSE(drop(*parts(w).list, {}, text_of(root / "more.jpg")));
    EXPECT_EQ(log_lines().size(), 3u);

    // The picker still replaces whatever was dropped.
    w.pick_files();
    EXPECT_EQ(parts(w).list->photos(), std::vector<fs::path>{root / "more.jpg"});
}

// A photo chosen by mistake goes again: the Delete key or "Entfernen" in the context menu take
// the selected ones out, the log gives the new count, and the share holds only what is left.
TEST_F(WindowTest, SelectedPhotosAreRemovedByKeyOrMenu) {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) {
        write(root / name, "x");
    }
    set_root(root);
    stage.file_choices = {{text_of(root / "a.jpg"), text_of(root / "b.jpg"),
                           text_of(root / "c.jpg"), text_of(root / "d.jpg")}};
    Main& w = open();
    w.pick_files();
    parts(w).out->clear();

    parts(w).list->item(0)->setSelected(true);
    parts(w).list->item(2)->setSelected(true);
    QTest::keyClick(parts(w).list, Qt::Key_Delete);
    EXPECT_EQ(parts(w).list->photos(), (std::vector<fs::path>{root / "b.jpg", root / "d.jpg"}));
    EXPECT_EQ(log_lines().back(), "2 Datei(en) entfernt, 2 Datei(en) gewählt.");

    // Without a selection the menu offers nothing to remove.
    parts(w).list->clearSelection();
    stage.menu_choice = QStringLiteral("Entfernen");
    w.open_photo_menu(QPoint(2, 2));
    EXPECT_EQ(stage.menus, 1);
    EXPECT_EQ(parts(w).list->count(), 2);

    parts(w).list->item(1)->setSelected(true);
    w.open_photo_menu(parts(w).list->visualItemRect(parts(w).list->item(1)).center());
    EXPECT_EQ(parts(w).list->photos(), std::vector<fs::path>{root / "b.jpg"});
    EXPECT_EQ(log_lines().back(), "1 Datei(en) entfernt, 1 Datei(en) gewählt.");

    parts(w).out->clear();
    w.create_and_share();
    ASSERT_FALSE(log_lines().empty());
    EXPECT_NE(log_lines()[0].find(" | Dateien verlinkt: 1"), std::string::npos) << log_lines()[0];
}

TEST_F(WindowTest, WithoutARootDropsAreRefusedLikeThePicker) {
    write(root / "a.jpg", "x");
    set_root(tmp / "missing");
    Main& w = open();
    const std::size_t lines = log_lines().size();
    EXPECT_FALSE(drop(*parts(w).list, urls_of({root / "a.jpg"})));
    EXPECT_EQ(parts(w).list->count(), 0);
    EXPECT_EQ(log_lines().size(), lines);
}

TEST_F(WindowTest, EachShareShowsItsFirstPreviewAsTheIconOfItsPath) {
    const fs::path share = root / "Bilder" / "Share";
    // The second by name would come out upright, the first lying: the icon tells them apart.
    test_support::write_quadrants(share / "K_1" / "preview" / "IMG_1.webp", 200, 100);
    test_support::write_quadrants(share / "K_1" / "preview" / "IMG_2.webp", 100, 200);
    fs::create_directories(share / "K_2");
    write(share / "K_4" / "preview" / "broken.webp", "no picture");
    set_root(root);
    db::init_db();
    for (const char* folder : {"K_1", "K_2", "K_3", "K_4"}) {
        db::add_share(std::string("item-") + folder, std::string("/Bilder/Share/") + folder,
                      "http://link/", "", "view", "anonymous", "2024-03-05T09:05:12", "");
    }
    Main& w = open();

    for (int round = 0; round < 2; ++round) {  // at start, and after a reload
        ASSERT_EQ(parts(w).table->rowCount(), 4);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.share_thumbnails_pending() == 0; }, 10000));
        for (int row = 0; row < 4; ++row) {
            const QTableWidgetItem* path = parts(w).table->item(row, 2);
            const bool first_share = path->text() == "/Bilder/Share/K_1";
            EXPECT_EQ(path->icon().isNull(), !first_share) << path->text().toStdString();
            if (first_share) {
                const QImage icon = photo_on(path->icon(), parts(w).table->iconSize().width());
                EXPECT_EQ(icon.size(), QSize(40, 20));
                EXPECT_EQ(corners(icon), (std::array<int, 4>{RED, GREEN, BLUE, WHITE}));
            }
        }
        parts(w).btn_reload->click();
    }
}

}  // namespace
}  // namespace parvelo::testing
