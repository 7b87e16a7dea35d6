// SPDX-License-Identifier: MIT
// The hand-off on Windows: Outlook's automation, then Outlook's command line, then a mail
// without the attachment.
#include "base/utf8.h"
#include "hand_off.h"
#include "mail/mail.h"

namespace parvelo::mail {

void hand_off_to_outlook(const Services& s, const Log& log, const Tick& tick,
                         const std::filesystem::path& filepath, const std::string& subject,
                         const std::string& body) {
    if (detail::tier(log, "MAPI nicht verfügbar: ",
                     [&] { s.automation.compose(subject, body, filepath, tick); }) ||
        detail::tier(log, "Outlook-Aufruf fehlgeschlagen: ", [&] {
            s.launcher.start("outlook.exe", {"/a", to_utf8(filepath)});
        })) {
        return;
    }
    detail::open_subject_mail(s.urls, subject);
}

}  // namespace parvelo::mail
