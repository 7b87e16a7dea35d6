// SPDX-License-Identifier: MIT
// The row buttons "PDF exportieren" and "ZIP erstellen", and the mail hand-off.
#include <QTableWidget>
#include <functional>

#include "window/main_window.h"
#include "window/progress_area.h"
#include "window/step_runner.h"
#include "workflows/export_handoff.h"
#include "workflows/paths.h"

namespace parvelo {

// Exports a share as a PDF or ZIP and passes the file on to the mail program, as an attachment or
// as a link. The two public export methods differ only in the ExportKind they give to
// _export_and_mail, which resolves the folder, builds the file and calls _hand_off. From there
// hand_off_export works through callbacks that lead back to the sign-in, size check and mail
// methods of this window. An exception on the way ends in one log line.
void Main::send_email_link(const std::string& link) {
    mail::send_email_link(mail_services(), link);
}

// During an export this runs inside the Busy of _export_and_mail, so two guards overlap and the
// inner one ends first.
void Main::send_email_with_attachment(const std::filesystem::path& filepath,
                                      const std::string& subject, const std::string& body) {
    // The mail program may be watched for a few seconds; "Abbrechen" ends that wait.
    StepRunner::Busy busy(*runner_);
    progress->begin_wait(QStringLiteral("Warte auf das Mail-Programm … %1"), services_.now(),
                         mail::MAIL_PROGRAM_PATIENCE, ProgressArea::Elapsed::seconds, true);
    mail::send_email_with_attachment(
        mail_services(), [this](const std::string& m) { log(m); }, [this] { runner_->tick(); },
        filepath, subject, body);
}

void Main::_hand_off(const std::filesystem::path& file) {
    HandoffDeps deps;
    deps.sign_in = [this] { return _sign_in(); };
    deps.send_link = [this](const std::string& link) { send_email_link(link); };
    deps.send_attachment = [this](const std::filesystem::path& f) {
        send_email_with_attachment(f, "Freigabe", "");
    };
    deps.log = [this](const std::string& m) { log(m); };
    deps.waiting_for_cloud = [this] { _begin_cloud_wait(); };
    hand_off_export(onedrive, file, deps);
}

// The steps both exports share, with the texts of the one at hand.
struct ExportKind {
    ExportFormat format;
    const char* started;
    // A prefix, as are made and failed: the folder, the file or the exception's text is appended
    // directly, so each one ends with its own colon and space.
    const char* source;
    const char* made;
    const char* failed;
    const char* counting;  // the progress text, with %1 photos done of %2
};

void Main::_export_and_mail(const std::string& rel_path, const ExportKind& kind) {
    StepRunner::Busy busy(*runner_);  // the share table too, until the file has been handed off
    const auto logger = [this](const std::string& m) { log(m); };
    log(kind.started);
    try {
        const auto folder = ensure_rel_under_share(onedrive, rel_path);
        log(kind.source + native_text(folder));
        progress->begin_count(QString::fromUtf8(kind.counting), true);
        const auto file =
            export_share_folder(kind.format, folder, logger, &runner_->progress());
        if (!file) {
            return;
        }
        log(kind.made + native_text(*file));
        _hand_off(*file);
    } catch (const std::exception& e) {
        log(kind.failed + std::string(e.what()));
    }
}

// The braces fill ExportKind in the order of its fields. The five texts share one type, so two
// swapped ones would still compile and show up only in the log or the progress text.
void Main::export_pdf_and_mail(const std::string& rel_path) {
    _export_and_mail(rel_path,
                     {ExportFormat::pdf, "PDF-Export gestartet …", "PDF-Quelle: ", "PDF erzeugt: ",
                      "Fehler beim PDF-Export: ", "PDF: Foto %1 von %2"});
}

void Main::export_zip_and_mail(const std::string& rel_path) {
    _export_and_mail(
        rel_path, {ExportFormat::zip, "ZIP (kompakt) gestartet …", "ZIP-Quelle: ", "ZIP erzeugt: ",
                   "Fehler beim ZIP-Export: ", "ZIP: Foto %1 von %2"});
}

}  // namespace parvelo
