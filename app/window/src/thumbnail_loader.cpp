// SPDX-License-Identifier: MIT
#include "window/thumbnail_loader.h"

#include <QAbstractItemModel>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QThread>
#include <algorithm>

#include "workflows/thumbnails.h"

namespace parvelo {

namespace {

// Enough to fill a list quickly, without taking every core from the rest of the program.
constexpr int MAX_THREADS = 4;

// Runs on a worker thread, so nothing may leave it.
std::optional<QImage> render(const ThumbnailLoader::Find& find, int side) noexcept {
    std::optional<std::filesystem::path> photo;
    try {
        photo = find();
    } catch (...) {
        return std::nullopt;
    }
    if (!photo) {
        return std::nullopt;
    }
    try {
        const auto thumbnail = list_thumbnail(*photo, side);
        const QImage pixels(thumbnail.pixels.data(), thumbnail.width, thumbnail.height,
                            static_cast<qsizetype>(thumbnail.width) * thumbnail.bands,
                            thumbnail.bands == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        // Centred on a clear square, so that rows keep their height and texts line up whether
        // a photo is upright or lying.
        QImage square(side, side, QImage::Format_ARGB32_Premultiplied);
        square.fill(Qt::transparent);
        QPainter painter(&square);
        painter.drawImage((side - pixels.width()) / 2, (side - pixels.height()) / 2, pixels);
        return square;
    } catch (...) {
        return QImage();
    }
}

}  // namespace

ThumbnailLoader::ThumbnailLoader(QAbstractItemModel& model, int side, QIcon unreadable)
    : model_(model), side_(side), unreadable_(std::move(unreadable)) {
    pool_.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, MAX_THREADS));
}

ThumbnailLoader::~ThumbnailLoader() {
    // The workers use this object until they end; what they have queued to the inbox is
    // dropped with it.
    pool_.clear();
    pool_.waitForDone();
}

void ThumbnailLoader::load(const QModelIndex& at, const std::filesystem::path& photo) {
    load(at, [photo] { return std::optional<std::filesystem::path>(photo); });
}

void ThumbnailLoader::load(const QModelIndex& at, Find find) {
    if (!at.isValid()) {
        return;
    }
    const quint64 ticket = next_ticket_++;
    targets_.emplace(ticket, QPersistentModelIndex(at));
    pool_.start([this, ticket, find = std::move(find)] {
        auto image = render(find, side_);
        QMetaObject::invokeMethod(
            &inbox_,
            [this, ticket, image = std::move(image)] {
                try {
                    show(ticket, image);
                } catch (...) {
                    // Out of memory for one icon: the cell keeps the one it has.
                }
            },
            Qt::QueuedConnection);
    });
}

void ThumbnailLoader::cancel() {
    pool_.clear();
    targets_.clear();
}

void ThumbnailLoader::show(quint64 ticket, const std::optional<QImage>& image) {
    const auto target = targets_.find(ticket);
    if (target == targets_.end()) {
        return;  // cancelled meanwhile
    }
    const QPersistentModelIndex at = target->second;
    targets_.erase(target);
    if (!at.isValid() || !image) {
        return;
    }
    const QIcon icon = image->isNull() ? unreadable_ : QIcon(QPixmap::fromImage(*image));
    if (!icon.isNull()) {
        model_.setData(at, icon, Qt::DecorationRole);
    }
}

}  // namespace parvelo
