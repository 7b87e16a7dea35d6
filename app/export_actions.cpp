// The row buttons "PDF exportieren" and "ZIP erstellen", and the mail hand-off.
#include <QTableWidget>

#include "export.h"
#include "export_handoff.h"
#include "main_window.h"
#include "paths.h"

namespace parvelo {

namespace {

// Keeps the share table disabled for as long as an export runs, whatever way it ends.
class TableLock {
  public:
    // The destructor enables the table whatever its state was before, so two locks on one table
    // must not overlap: the inner one would enable it too early.
    explicit TableLock(QTableWidget* t) : t_(t) { t_->setEnabled(false); }
    ~TableLock() { t_->setEnabled(true); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

  private:
    // Not owned; the table has to outlive the lock.
    QTableWidget* t_;
};

}  // namespace

void Main::send_email_link(const std::string& link) {
    mail::send_email_link(mail_services(), link);
}

void Main::send_email_with_attachment(const std::filesystem::path& filepath,
                                      const std::string& subject, const std::string& body) {
    mail::send_email_with_attachment(
        mail_services(), [this](const std::string& m) { log(m); }, filepath, subject, body);
}

std::filesystem::path Main::_compress_to(const std::filesystem::path& src,
                                         const std::filesystem::path& dst) {
    return exporting::compress_to(src, dst);
}

bool Main::_maybe_warn_too_large(const std::filesystem::path& file_path) {
    // The limit itself still passes: 18874368 bytes return false without a log line, while
    // 19136512 bytes log "18.2 MB" and return true.
    return exporting::maybe_warn_too_large(file_path, [this](const std::string& m) { log(m); });
}

void Main::_hand_off(const std::filesystem::path& file) {
    // The callbacks capture this window, so they may only be called while it exists.
    HandoffDeps deps;
    deps.sign_in = [this] { return _sign_in(); };
    deps.send_link = [this](const std::string& link) { send_email_link(link); };
    deps.send_attachment = [this](const std::filesystem::path& f) {
        send_email_with_attachment(f, "Freigabe", "");
    };
    deps.log = [this](const std::string& m) { log(m); };
    hand_off_export(onedrive, file, deps);
}

void Main::export_pdf_and_mail(const std::string& rel_path) {
    // Declared outside the try block, so both guards still hold while the handler logs an error;
    // busy ends first, then the table is enabled.
    TableLock lock(table);
    Busy busy(*this);
    const auto logger = [this](const std::string& m) { log(m); };
    log("PDF-Export gestartet …");
    try {
        const auto folder = _ensure_rel_under_share(rel_path);
        // make_preferred changes the path in place, hence the temporary copy; the export gets the
        // folder unchanged.
        log("PDF-Quelle: " + to_utf8(std::filesystem::path(folder).make_preferred()));
        const auto pdf = exporting::export_pdf(folder, logger);
        // Without a worker count the default applies, one to seven depending on the processor.
        if (!pdf) {
            // export_pdf has already logged that no photo was usable.
            return;
        }
        log("PDF erzeugt: " + to_utf8(std::filesystem::path(*pdf).make_preferred()));
        // The PDF is complete under its final name by now, so an exception from here leaves it in
        // the folder.
        _hand_off(*pdf);
    } catch (const std::exception& e) {
        log(std::string("Fehler beim PDF-Export: ") + e.what());
    }
}

void Main::export_zip_and_mail(const std::string& rel_path) {
    TableLock lock(table);
    Busy busy(*this);
    const auto logger = [this](const std::string& m) { log(m); };
    log("ZIP (kompakt) gestartet …");
    try {
        const auto folder = _ensure_rel_under_share(rel_path);
        log("ZIP-Quelle: " + to_utf8(std::filesystem::path(folder).make_preferred()));
        // Photos that fail are logged and left out; the result is empty only if none remains. The
        // temporary copies are already deleted on return.
        const auto zip = exporting::export_zip(folder, logger);
        if (!zip) {
            return;
        }
        log("ZIP erzeugt: " + to_utf8(std::filesystem::path(*zip).make_preferred()));
        _hand_off(*zip);
    } catch (const std::exception& e) {
        log(std::string("Fehler beim ZIP-Export: ") + e.what());
    }
}

}  // namespace parvelo
