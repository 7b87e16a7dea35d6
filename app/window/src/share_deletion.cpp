// "Ausgewählte löschen": links, cloud folder, local folder and record of every checked share.
#include <QTableWidget>
#include <stdexcept>

#include "window/main_window.h"
#include "window/progress_area.h"
#include "workflows/sharing.h"

namespace parvelo {

void Main::delete_selected() {
    std::vector<int> rows;
    for (int r = 0; r < table->rowCount(); ++r) {
        const QTableWidgetItem* check = table->item(r, 0);
        if (check != nullptr && check->checkState() == Qt::Checked) {
            rows.push_back(r);
        }
    }
    if (rows.empty()) {
        log("Keine Auswahl zum Löschen.");
        return;
    }
    if (!services_.confirm(this, QStringLiteral("Löschen bestätigen"),
                           QStringLiteral("Ausgewählte Freigaben und Ordner löschen?"))) {
        return;
    }

    Busy busy(*this);
    std::unique_ptr<graph::GraphClient> gc;
    try {
        gc = _sign_in();
    } catch (const std::exception& e) {
        log(std::string("OAuth fehlgeschlagen: ") + e.what());
        return;
    }

    // Bottom row first, so that removing a row never shifts one still to be handled.
    std::size_t handled = 0;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const int row = *it;
        progress->begin_wait(QStringLiteral("Lösche Freigabe %1 von %2 … %3")
                                 .arg(++handled)
                                 .arg(rows.size())
                                 .arg(QStringLiteral("%1")),
                             services_.now(), std::chrono::seconds(30),
                             ProgressArea::Elapsed::seconds, true);
        const QTableWidgetItem* id_item = table->item(row, 1);
        const QTableWidgetItem* path_item = table->item(row, 2);
        const std::string drive_path = path_item ? path_item->text().toStdString() : "";
        try {
            bool ok = false;
            const qlonglong rec_id = id_item ? id_item->text().toLongLong(&ok) : 0;
            if (!ok) {
                throw std::runtime_error("Ungültige Datensatz-ID („" +
                                         (id_item ? id_item->text().toStdString() : "") + "“)");
            }
            const bool cancelled = delete_recorded_share(*gc, onedrive, rec_id, drive_path);
            table->removeRow(row);
            log("Gelöscht: " + drive_path);
            if (cancelled) {
                throw Cancelled{};  // the shares not yet handled keep their rows and checks
            }
        } catch (const std::exception& e) {
            log("Löschen fehlgeschlagen (" + drive_path + "): " + e.what());
        }
    }
}

}  // namespace parvelo
