// SPDX-License-Identifier: MIT
// The create action: a new share folder, then its link in the cloud.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "db/db.h"
#include "window/main_window.h"
#include "window/progress_area.h"
#include "workflows/paths.h"
#include "workflows/share_folder.h"
#include "workflows/sharing.h"

namespace parvelo {

std::string Main::_selected_link_type() const {
    return link_type_for_index(cmb_rights->currentIndex());
}

std::optional<std::string> Main::_selected_expiration_iso() const {
    return expiration_for_index(cmb_expiry->currentIndex(), services_.wall_now());
}

graph::CreatedLink Main::_create_link(graph::GraphClient& gc, const std::string& item_id,
                                      const std::string& link_type,
                                      const std::optional<std::string>& expiration_iso) {
    return create_link(gc, item_id, link_type, expiration_iso);
}

void Main::create_and_share() {
    if (list->count() == 0) {
        log("Keine Dateien gewählt.");
        return;
    }
    // Disables the button with the rest of the window until the reload below has ended too, so
    // that no second create action can start during the reload's ticks.
    Busy busy(*this);
    AssembleInput in;
    in.base_share = base_share;
    in.customer = customer->text().toStdString();
    in.started = services_.wall_now();
    for (int i = 0; i < list->count(); ++i) {
        in.photos.push_back(from_utf8(list->item(i)->text().toStdString()));
    }
    in.progress = &step_progress_;
    progress->begin_count(QStringLiteral("Vorschauen %1 von %2"), false);
    const auto folder = assemble_share_folder(in, [this](const std::string& m) { log(m); });
    if (folder && _publish(*folder)) {
        load_shares();
    }
}

bool Main::_publish(const std::filesystem::path& share_folder) {
    std::unique_ptr<graph::GraphClient> gc;
    try {
        gc = _sign_in();
    } catch (const std::exception& e) {
        log(std::string("OAuth fehlgeschlagen: ") + e.what());
        return false;
    }

    std::string rel;
    try {
        rel = _to_rel(share_folder);
    } catch (const std::exception& e) {
        log(std::string("Cloud-Pfad nicht bestimmbar: ") + e.what());
        return false;
    }

    log("Warte auf Cloud-Sync …");
    _begin_cloud_wait();
    std::optional<graph::DriveItem> item;
    try {
        item = gc->wait_until_exists(rel);
    } catch (const std::exception& e) {
        log(std::string("Abfrage in OneDrive fehlgeschlagen: ") + e.what());
        return false;
    }
    if (!item) {
        log("Timeout: Ordner noch nicht in OneDrive sichtbar.");
        return false;
    }

    std::string drive_id;
    std::string link_type;
    std::string url;
    try {
        // A link that could not be recorded would be known to nobody.
        _require_history();
        // Whose drive the share is in, asked before the link so that a link is never unrecorded
        // for want of it.
        drive_id = gc->drive_id();
        link_type = _selected_link_type();
        const auto expiration = _selected_expiration_iso();
        url = _create_link(*gc, item->id, link_type, expiration).web_url;
    } catch (const std::exception& e) {
        log(std::string("Link-Erstellung fehlgeschlagen: ") + e.what());
        return true;
    }
    // From here on the link is live in the cloud, so every end shows it and hands it over.
    try {
        db::add_share(item->id, rel, url, "", link_type, "anonymous",
                      local_iso_seconds(services_.wall_now()), drive_id);
        log("Link: " + url);
    } catch (const std::exception& e) {
        log("Link erstellt, aber nicht im Verlauf gespeichert: " + url + " (" + e.what() + ")");
    }
    QApplication::clipboard()->setText(QString::fromStdString(url));
    return true;
}

}  // namespace parvelo
