// SPDX-License-Identifier: MIT
// The hand-off on Windows: Outlook's automation, then Outlook's command line, then a mail
// without the attachment.
#include "base/progress.h"
#include "base/utf8.h"
#include "hand_off.h"
#include "mail/mail.h"

namespace parvelo::mail {

void hand_off_to_outlook(const Services& s, const Log& log, const Tick& tick,
                         const std::filesystem::path& filepath, const std::string& subject,
                         const std::string& body) {
    using detail::error_text;
    using detail::write_log;
    try {
        try {
            s.automation.compose(subject, body, filepath, tick);
            return;
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            write_log(log, "MAPI nicht verfügbar: " + error_text(std::current_exception()));
        }

        try {
            s.launcher.start("outlook.exe", {"/a", to_utf8(filepath)});
            return;
        } catch (...) {
            write_log(log,
                      "Outlook-Aufruf fehlgeschlagen: " + error_text(std::current_exception()));
        }

        detail::open_mail_url(s.urls, subject_mail_url(subject));
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        // Nothing of the hand-off reaches the window.
    }
}

}  // namespace parvelo::mail
