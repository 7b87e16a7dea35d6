// SPDX-License-Identifier: MIT
#include "window/photo_list.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QUrl>

#include "base/utf8.h"
#include "window/thumbnail_loader.h"

namespace parvelo {

namespace {

// A quiet tile of the thumbnail's size, so that the paths stay aligned while thumbnails load.
QPixmap tile(const QPalette& palette) {
    QPixmap pixmap(PhotoList::THUMBNAIL_SIDE, PhotoList::THUMBNAIL_SIDE);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(palette.color(QPalette::Midlight));
    painter.setBrush(palette.color(QPalette::Window));
    painter.drawRoundedRect(QRectF(pixmap.rect()).adjusted(4.5, 4.5, -4.5, -4.5), 6, 6);
    return pixmap;
}

// The tile with the icon theme's missing picture on it, or the style's plain file.
QPixmap unreadable_tile(const QPalette& palette, const QStyle& style) {
    QPixmap pixmap = tile(palette);
    const QIcon symbol =
        QIcon::fromTheme(QStringLiteral("image-missing"), style.standardIcon(QStyle::SP_FileIcon));
    QPainter painter(&pixmap);
    const int side = PhotoList::THUMBNAIL_SIDE / 2;
    symbol.paint(&painter, QRect(side / 2, side / 2, side, side));
    return pixmap;
}

}  // namespace

PhotoList::PhotoList(QWidget* parent)
    : QListWidget(parent),
      placeholder_(tile(palette())),
      unreadable_(unreadable_tile(palette(), *style())),
      thumbnails_(std::make_unique<ThumbnailLoader>(*model(), THUMBNAIL_SIDE, unreadable_)) {
    setIconSize(QSize(THUMBNAIL_SIDE, THUMBNAIL_SIDE));
    // Every icon is a square of that size, so a thousand rows lay out without measuring each.
    setUniformItemSizes(true);
    // The drags of item views go to their viewport.
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
}

// The loader ends its work before the list's model goes.
PhotoList::~PhotoList() = default;

void PhotoList::clear_photos() {
    thumbnails_->cancel();
    clear();
}

void PhotoList::add_photos(const std::vector<std::filesystem::path>& photos) {
    const int first = count();
    for (const auto& photo : photos) {
        auto* item = new QListWidgetItem(placeholder_, QString::fromStdString(native_text(photo)));
        item->setData(PATH_ROLE, QString::fromStdString(to_utf8(photo)));
        addItem(item);
    }
    for (int row = first; row < count(); ++row) {
        thumbnails_->load(model()->index(row, 0), photos[static_cast<std::size_t>(row - first)]);
    }
}

std::size_t PhotoList::remove_selected() {
    // A thumbnail still coming for a removed entry finds no cell and is dropped.
    const QList<QListWidgetItem*> chosen = selectedItems();
    for (QListWidgetItem* entry : chosen) {
        delete takeItem(row(entry));
    }
    return static_cast<std::size_t>(chosen.size());
}

void PhotoList::keyPressEvent(QKeyEvent* event) {
    if ((event->matches(QKeySequence::Delete) || event->key() == Qt::Key_Backspace) &&
        remove_asked) {
        remove_asked();
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

std::vector<std::filesystem::path> PhotoList::photos() const {
    std::vector<std::filesystem::path> paths;
    for (int row = 0; row < count(); ++row) {
        paths.push_back(from_utf8(item(row)->data(PATH_ROLE).toString().toStdString()));
    }
    return paths;
}

std::size_t PhotoList::thumbnails_pending() const {
    return thumbnails_->pending();
}

// Files are taken as copies: a drop that the file manager saw as a move would delete them.
bool PhotoList::take_drag(QDropEvent* event) const {
    if (!event->mimeData()->hasUrls() || !(event->possibleActions() & Qt::CopyAction) ||
        (accepts_drops && !accepts_drops())) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

void PhotoList::dragEnterEvent(QDragEnterEvent* event) {
    take_drag(event);
}

void PhotoList::dragMoveEvent(QDragMoveEvent* event) {
    take_drag(event);
}

void PhotoList::dropEvent(QDropEvent* event) {
    if (!take_drag(event)) {
        return;
    }
    std::vector<std::filesystem::path> paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            paths.push_back(from_utf8(url.toLocalFile().toStdString()));
        }
    }
    if (dropped) {
        dropped(paths);
    }
}

}  // namespace parvelo
