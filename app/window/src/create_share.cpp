// SPDX-License-Identifier: MIT
// The create action: a new share folder, then its link in the cloud.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <memory>
#include <utility>

#include "window/main_window.h"
#include "window/progress_area.h"
#include "window/step_runner.h"
#include "workflows/paths.h"
#include "workflows/publish.h"
#include "workflows/share_folder.h"
#include "workflows/link_choice.h"

namespace parvelo {

namespace {

enum EditLinkAnswer { edit_link_as_asked, share_copies, cancel_share };

}  // namespace

void Main::create_and_share() {
    if (list->count() == 0) {
        log("Keine Dateien gewählt.");
        return;
    }
    // The share folder holds hard links: whoever edits a shared photo through an edit link
    // writes into the user's own file. Asked before anything is made.
    bool copies = false;
    if (link_type_for_index(cmb_rights->currentIndex()) == "edit") {
        const int answer = services_.choose(
            this, QStringLiteral("Bearbeitungslink erstellen?"),
            QStringLiteral(
                "Mit einem Bearbeitungslink kann jeder, der den Link hat, die geteilten Fotos "
                "ändern und löschen, ohne sich anzumelden.\n\n"
                "Der Freigabeordner enthält keine Kopien, sondern Verweise (Hardlinks) auf Ihre "
                "Originale: Eine Änderung an einem geteilten Foto kann deshalb auch das Original "
                "treffen.\n\n"
                "Teilen Sie Kopien, bleiben die Originale unberührt."),
            {QStringLiteral("Mit Bearbeitungslink teilen"), QStringLiteral("Kopien teilen"),
             QStringLiteral("Abbrechen")});
        if (answer != edit_link_as_asked && answer != share_copies) {
            log("Freigabe abgebrochen: nichts erstellt.");
            return;
        }
        copies = answer == share_copies;
    }
    {
        // Disables the button with the rest of the window until the reload below has ended too,
        // so that no second create action can start during the reload's ticks.
        StepRunner::Busy busy(*runner_);
        AssembleInput in;
        in.base_share = base_share;
        in.customer = customer->text().toStdString();
        in.started = services_.wall_now();
        in.photos = list->photos();
        in.copies = copies;
        in.progress = &runner_->progress();
        progress->begin_count(QStringLiteral("Vorschauen %1 von %2"), false);
        const auto folder = assemble_share_folder(in, [this](const std::string& m) { log(m); });
        if (folder && _publish(*folder)) {
            load_shares();
        }
    }
    // Once the step is over, with the window usable again.
    _start_upload_watch();
}

bool Main::_publish(const std::filesystem::path& share_folder) {
    PublishRequest request;
    request.onedrive = onedrive;
    request.share_folder = share_folder;
    request.rights_index = cmb_rights->currentIndex();
    request.expiry_index = cmb_expiry->currentIndex();
    PublishSteps steps;
    steps.sign_in = [this] { return _sign_in(); };
    steps.waiting_for_cloud = [this] { _begin_cloud_wait(); };
    steps.wall_now = services_.wall_now;
    steps.hand_over = [this](const std::string& url) {
        QApplication::clipboard()->setText(QString::fromStdString(url));
        log(url.empty() ? "Die Antwort nannte keinen Link: die Zwischenablage ist leer."
                        : "Link in die Zwischenablage kopiert.");
    };
    steps.watch_upload = [this, share_folder](SignedInDrive drive, const std::string& drive_path) {
        UploadWatch watch = watch_upload(drive_path, share_folder, services_.now());
        if (!watch.photos.empty()) {
            upload_watch_ = std::move(watch);
            upload_drive_ = std::move(drive);
        }
    };
    steps.log = [this](const std::string& m) { log(m); };
    return reloads_share_list(publish_share_folder(request, history_, steps));
}

}  // namespace parvelo
