// SPDX-License-Identifier: MIT
// The "Freigaben" tab: the recorded shares, newest first, after pruning those gone from the cloud.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

#include "window/main_window.h"
#include "window/progress_area.h"
#include "window/step_runner.h"
#include "window/thumbnail_loader.h"
#include "workflows/share_preview.h"

namespace parvelo {

void Main::_fit_share_columns() {
    // What the path column needs for its longest path; the link gives up its room first, down
    // to a width that still shows the start of the link (the tooltip has the whole of it).
    constexpr int LINK_MIN = 80;
    constexpr int LINK_MAX = 250;
    constexpr int CELL_MARGINS = 24;  // around the icon and the text
    int others = 0;
    for (const int column : {0, 1, 4, 5, 6}) {
        others += table->columnWidth(column);
    }
    int path_need = 0;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (const QTableWidgetItem* item = table->item(row, 2)) {
            path_need = std::max(path_need, table->fontMetrics().horizontalAdvance(item->text()));
        }
    }
    path_need += table->iconSize().width() + CELL_MARGINS;
    const int room = table->viewport()->width() - others;
    table->setColumnWidth(3, std::clamp(room - path_need, LINK_MIN, LINK_MAX));
}

void Main::load_shares() {
    StepRunner::Busy busy(*runner_);
    if (history_.unusable()) {
        _open_history();  // the user may have mended the file meanwhile
    }
    // The recorded shares at once; the cleanup then takes out the rows of those found gone.
    share_thumbnails->cancel();
    table->setRowCount(0);
    std::vector<ShareRow> shares;
    try {
        history_.require();
        shares = history_.rows();
    } catch (const std::exception& e) {
        // Without the history there is nothing to clean up either.
        log(std::string("Warnung: Konnte Cleanup nicht durchführen (") + e.what() + ")");
        log(std::string("Freigabeliste konnte nicht gelesen werden: ") + e.what());
        return;
    }
    for (const ShareRow& share : shares) {
        add_share_row(share);
    }
    // Once the other columns have taken the width of their new contents.
    QTimer::singleShot(0, this, &Main::_fit_share_columns);

    try {
        const auto drive = _sign_in();
        progress->begin_count(QStringLiteral("Prüfe Freigabe %1 von %2"), true);
        CleanupSteps steps;
        steps.dropped = [this](std::int64_t rec_id) { _remove_share_row(rec_id); };
        steps.drive_recorded = [this](std::int64_t rec_id, const std::string& drive_id) {
            if (QTableWidgetItem* id_item = _share_row_id_item(rec_id)) {
                id_item->setData(DRIVE_ID_ROLE, QString::fromStdString(drive_id));
            }
        };
        steps.renamed = [this](std::int64_t rec_id, const std::string& now_at) {
            _show_share_path(rec_id, now_at, now_at);
        };
        steps.moved_out = [this](std::int64_t rec_id, const std::string& now_at) {
            if (const QTableWidgetItem* id_item = _share_row_id_item(rec_id)) {
                const std::string path = id_item->data(PATH_ROLE).toString().toStdString();
                _show_share_path(rec_id, path,
                                 path + " (verschoben nach " +
                                     (now_at.empty() ? std::string("?") : now_at) + ")");
            }
        };
        steps.log = [this](const std::string& m) { log(m); };
        history_.clean_up(*drive, &runner_->progress(), steps);
        _offer_organization_links(!drive.personal());
    } catch (const Cancelled&) {
        // As after a failed cleanup: the records not yet checked stay, and so do their rows.
        log("Abgebrochen.");
    } catch (const std::exception& e) {
        log(std::string("Warnung: Konnte Cleanup nicht durchführen (") + e.what() + ")");
    }
    progress->end();
}

void Main::_offer_organization_links(bool offered) {
    // The entries' order is the rights index's (link_type_for_index, link_scope_for_index).
    if (offered && cmb_rights->count() == 2) {
        cmb_rights->addItems({QStringLiteral("Personen in meiner Organisation: Nur lesen"),
                              QStringLiteral("Personen in meiner Organisation: Bearbeiten")});
    } else if (!offered) {
        while (cmb_rights->count() > 2) {
            cmb_rights->removeItem(cmb_rights->count() - 1);
        }
    }
}

// Searches row by row and returns null when the record has no row; both callers test for that.
QTableWidgetItem* Main::_share_row_id_item(std::int64_t rec_id) const {
    for (int row = 0; row < table->rowCount(); ++row) {
        QTableWidgetItem* id_item = table->item(row, 1);
        if (id_item != nullptr && id_item->data(RECORD_ID_ROLE).toLongLong() == rec_id) {
            return id_item;
        }
    }
    return nullptr;
}

void Main::_show_share_path(std::int64_t rec_id, const std::string& path,
                            const std::string& shown) {
    if (QTableWidgetItem* id_item = _share_row_id_item(rec_id)) {
        id_item->setData(PATH_ROLE, QString::fromStdString(path));
        if (QTableWidgetItem* cell = table->item(id_item->row(), 2)) {
            cell->setText(QString::fromStdString(shown));
            cell->setToolTip(cell->text());
        }
    }
}

void Main::_remove_share_row(std::int64_t rec_id) {
    if (QTableWidgetItem* id_item = _share_row_id_item(rec_id)) {
        table->removeRow(id_item->row());
    }
}

std::size_t Main::share_thumbnails_pending() const {
    return share_thumbnails->pending();
}

void Main::add_share_row(const ShareRow& share) {
    const int row = table->rowCount();
    table->insertRow(row);

    auto* check = new QTableWidgetItem;
    check->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    check->setCheckState(Qt::Unchecked);
    table->setItem(row, 0, check);

    const auto text_cell = [&](int column, const std::string& text) {
        auto* item = new QTableWidgetItem(QString::fromStdString(text));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setToolTip(item->text());  // the whole path or link, where the cell cuts it
        table->setItem(row, column, item);
    };
    text_cell(1, std::to_string(share.id));
    QTableWidgetItem* id_item = table->item(row, 1);
    id_item->setData(RECORD_ID_ROLE, static_cast<qlonglong>(share.id));
    id_item->setData(PATH_ROLE, QString::fromStdString(share.path));
    id_item->setData(LINK_ROLE, QString::fromStdString(share.link));
    if (share.drive_id) {
        id_item->setData(DRIVE_ID_ROLE, QString::fromStdString(*share.drive_id));
    }
    text_cell(2, share.path);
    _show_first_preview(row, share.path);
    text_cell(3, share.link);
    text_cell(4, share.link_type);
    text_cell(5, share.scope);

    auto* actions = new QWidget;
    auto* h = new QHBoxLayout(actions);
    h->setContentsMargins(0, 0, 0, 0);
    auto* mail = new QPushButton(QStringLiteral("E-Mail senden"));
    auto* pdf = new QPushButton(QStringLiteral("PDF exportieren"));
    auto* zip = new QPushButton(QStringLiteral("ZIP erstellen"));
    connect(mail, &QPushButton::clicked, this, [this, url = share.link] {
        runner_->guarded("E-Mail senden", [this, url] { send_email_link(url); });
    });
    // The path as the row holds it when the button is pressed: a renamed share's new one.
    const auto path_of = [this, id = share.id] {
        const QTableWidgetItem* id_item = _share_row_id_item(id);
        return id_item ? id_item->data(PATH_ROLE).toString().toStdString() : std::string();
    };
    connect(pdf, &QPushButton::clicked, this, [this, path_of] {
        runner_->guarded("PDF exportieren", [this, path_of] { export_pdf_and_mail(path_of()); });
    });
    connect(zip, &QPushButton::clicked, this, [this, path_of] {
        runner_->guarded("ZIP erstellen", [this, path_of] { export_zip_and_mail(path_of()); });
    });
    h->addWidget(mail);
    h->addWidget(pdf);
    h->addWidget(zip);
    table->setCellWidget(row, 6, actions);
}

// Looked up on a worker: finding the share's folder touches the disk once per share.
void Main::_show_first_preview(int row, const std::string& rel_path) {
    // Root and path are copied because the worker runs after this method has returned. The loader
    // keeps a persistent index, so the preview still reaches its row after rows above it have been
    // removed.
    share_thumbnails->load(table->model()->index(row, 2),
                           [root = onedrive, rel_path] { return first_preview(root, rel_path); });
}

void Main::open_context_menu(const QPoint& pos) {
    const QTableWidgetItem* item = table->itemAt(pos);
    const QTableWidgetItem* id_item = item != nullptr ? table->item(item->row(), 1) : nullptr;
    if (item == nullptr || item->column() != 3 || id_item == nullptr) {
        return;
    }
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("Link kopieren"));
    const QPoint at = table->viewport()->mapToGlobal(pos);
    if (services_.popup_menu(menu, at) == copy) {
        const QString link = id_item->data(LINK_ROLE).toString();
        QApplication::clipboard()->setText(link);
        // The log is on the other tab: a word at the pointer says it too.
        QToolTip::showText(at, QStringLiteral("Link kopiert"), table);
        log("Link in die Zwischenablage kopiert: " + link.toStdString());
    }
}

}  // namespace parvelo
