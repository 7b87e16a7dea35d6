// SPDX-License-Identifier: MIT
#pragma once
// Thumbnails for the cells of a list or table, made on a few worker threads and set as the
// cells' icons on the GUI thread as each one is ready. The widgets are touched only on the GUI
// thread; the workers see nothing but file paths and pixels.
#include <QIcon>
#include <QObject>
#include <QPersistentModelIndex>
#include <QThreadPool>
#include <QtGlobal>
#include <filesystem>
#include <functional>
#include <optional>
#include <unordered_map>

class QAbstractItemModel;
class QImage;

namespace parvelo {

class ThumbnailLoader {
  public:
    // Names the photo to show; runs on a worker thread, none: the cell keeps its icon.
    using Find = std::function<std::optional<std::filesystem::path>()>;

    // Thumbnails are side × side, the photo fitted into it and centred; a photo that cannot be
    // read shows `unreadable` (a null icon: the cell keeps its icon).
    ThumbnailLoader(QAbstractItemModel& model, int side, QIcon unreadable);
    // Drops the queued work and waits for the thumbnails being made (one photo per thread).
    ~ThumbnailLoader();
    ThumbnailLoader(const ThumbnailLoader&) = delete;
    ThumbnailLoader& operator=(const ThumbnailLoader&) = delete;

    // Queues the thumbnail of `photo`, or of what `find` names, for the cell at `at`. A cell
    // removed from the model meanwhile gets nothing.
    void load(const QModelIndex& at, const std::filesystem::path& photo);
    void load(const QModelIndex& at, Find find);
    // Forgets every thumbnail not shown yet.
    void cancel();
    // Thumbnails asked for and not shown yet.
    std::size_t pending() const { return targets_.size(); }

  private:
    // none: nothing to show; a null image: the photo could not be read.
    void show(quint64 ticket, const std::optional<QImage>& image);

    QAbstractItemModel& model_;
    int side_;
    QIcon unreadable_;
    quint64 next_ticket_ = 0;
    std::unordered_map<quint64, QPersistentModelIndex> targets_;
    // The workers' results are queued to this object, so they run on its (the GUI) thread and
    // are dropped with it.
    QObject inbox_;
    QThreadPool pool_;
};

}  // namespace parvelo
