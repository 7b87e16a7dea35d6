// SPDX-License-Identifier: MIT
// "Ausgewählte löschen": links, cloud folder, local folder and record of every checked share.
#include <QTableWidget>

#include "window/main_window.h"
#include "window/progress_area.h"
#include "window/step_runner.h"
#include "workflows/share_deletion.h"

namespace parvelo {

// Deletes the checked shares after one confirmation and a sign-in. The checked rows are collected
// first, then each becomes a ShareToDelete built from the data in its second column. delete_shares
// works through that list and reports through callbacks that show the progress, remove finished
// rows and log. An empty selection, a refusal or a failed sign-in ends it before anything is
// deleted.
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

    // Held until the function returns, so it spans both the sign-in and the deletion.
    StepRunner::Busy busy(*runner_);
    SignedInDrive drive;
    try {
        drive = _sign_in();
    } catch (const std::exception& e) {
        log(std::string("OAuth fehlgeschlagen: ") + e.what());
        return;
    }

    // Bottom row first, so that removing a row never shifts one still to be handled.
    std::vector<ShareToDelete> shares;
    // With rows 1, 4 and 7 checked, shares holds them as 7, 4, 1. The deleted callback relies on
    // this order: share 0 maps to rows[3 - 1 - 0], which is row 7.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const QTableWidgetItem* id_item = table->item(*it, 1);
        // A missing item gives an invalid value, which becomes no drive id, an empty record id and
        // an empty path.
        const auto role = [id_item](int r) { return id_item ? id_item->data(r) : QVariant(); };
        std::optional<std::string> drive_id;
        if (const QVariant drive = role(DRIVE_ID_ROLE); drive.isValid()) {
            drive_id = drive.toString().toStdString();
        }
        const QVariant rec_id = role(RECORD_ID_ROLE);
        shares.push_back({rec_id.isValid() ? std::to_string(rec_id.toLongLong()) : "",
                          role(PATH_ROLE).toString().toStdString(), drive_id});
    }
    DeletionSteps steps;
    steps.starting = [this](std::size_t k, std::size_t n) {
        // The last placeholder is filled with a literal %1, which the progress area later replaces
        // with the time: share 2 of 5 gives "Lösche Freigabe 2 von 5 … %1".
        progress->begin_wait(QStringLiteral("Lösche Freigabe %1 von %2 … %3")
                                 .arg(k)
                                 .arg(n)
                                 .arg(QStringLiteral("%1")),
                             services_.now(), DELETION_WAIT, ProgressArea::Elapsed::seconds, true);
    };
    // The shares not handled after a cancel keep their rows and their checks.
    steps.deleted = [&](std::size_t i) { table->removeRow(rows[rows.size() - 1 - i]); };
    steps.log = [this](const std::string& m) { log(m); };
    delete_shares(*drive, history_, onedrive, shares, steps);
}

}  // namespace parvelo
