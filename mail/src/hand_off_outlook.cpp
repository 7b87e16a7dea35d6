// SPDX-License-Identifier: MIT
// The hand-off on Windows: Outlook's automation, then the default mail program through Simple
// MAPI, then Outlook's command line, then a mail without the attachment and the file shown in its
// folder.
#include "base/utf8.h"
#include "hand_off.h"
#include "mail/mail.h"

namespace parvelo::mail {

void hand_off_to_outlook(const Services& s, const Log& log, const Tick& tick,
                         const std::filesystem::path& filepath, const std::string& subject,
                         const std::string& body) {
    if (detail::tier(log, "MAPI nicht verfügbar: ",
                     [&] { s.automation.compose(subject, body, filepath, tick); }) ||
        (s.default_mail != nullptr &&
         detail::tier(log, "Standard-Mailprogramm nicht erreichbar: ",
                      [&] { s.default_mail->compose(subject, body, filepath, tick); })) ||
        detail::tier(log, "Outlook-Aufruf fehlgeschlagen: ", [&] {
            s.launcher.start("outlook.exe", {"/a", to_utf8(filepath)});
        })) {
        return;
    }
    detail::open_subject_mail(s.urls, subject);
    // The new mail has no attachment: the user attaches the file, which Explorer shows.
    try {
        if (log) {
            log("Die Datei bitte von Hand anhängen: " + native_text(filepath) +
                " (ihr Ordner wird geöffnet, die Datei ist ausgewählt).");
        }
    } catch (...) {
        // The hand-off reports only through the log; a broken log must not stop it.
    }
    detail::tier(log, "Ordner nicht geöffnet: ", [&] {
        s.launcher.start("explorer.exe", {"/select,", native_text(filepath)});
    });
}

}  // namespace parvelo::mail
