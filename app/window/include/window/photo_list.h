// SPDX-License-Identifier: MIT
#pragma once
// The photo list of the tab "Neu teilen": one entry per photo, its canonical path as text and
// as data, and its thumbnail as icon, filled by the picker and by photos dropped from the file
// manager.
#include <QIcon>
#include <QListWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace parvelo {

class ThumbnailLoader;

class PhotoList : public QListWidget {
  public:
    // The longer side of a thumbnail, in pixels.
    static constexpr int THUMBNAIL_SIDE = 96;

    // An entry's photo, as the path that was added; the text shows it.
    static constexpr int PATH_ROLE = Qt::UserRole;

    explicit PhotoList(QWidget* parent = nullptr);
    ~PhotoList() override;

    // Empties the list, with the thumbnails still to come.
    void clear_photos();
    // Appends an entry per photo. Each shows a neutral tile until its thumbnail is ready, or
    // the unreadable icon when the photo cannot be read.
    void add_photos(const std::vector<std::filesystem::path>& photos);
    // Takes the selected entries out; returns how many.
    std::size_t remove_selected();
    // The photos in the list's order.
    std::vector<std::filesystem::path> photos() const;

    // Thumbnails not shown yet.
    std::size_t thumbnails_pending() const;
    QIcon placeholder_icon() const { return placeholder_; }
    QIcon unreadable_icon() const { return unreadable_; }

    // The Delete key (or Backspace) asks for the selected photos to be taken out.
    std::function<void()> remove_asked;
    // Asked on every drag and drop over the list: false refuses it.
    std::function<bool()> accepts_drops;
    // The local files and folders of an accepted drop, in the order dropped.
    std::function<void(const std::vector<std::filesystem::path>&)> dropped;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    bool take_drag(QDropEvent* event) const;

    QIcon placeholder_;
    QIcon unreadable_;
    std::unique_ptr<ThumbnailLoader> thumbnails_;
};

}  // namespace parvelo
