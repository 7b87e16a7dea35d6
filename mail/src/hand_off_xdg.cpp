// SPDX-License-Identifier: MIT
// The hand-off on Linux and the other free desktops: xdg-email with the attachment, then a
// mail without it through the desktop's mailto: handler.
#include "hand_off.h"
#include "mail/mail.h"

namespace parvelo::mail {

void hand_off_to_xdg_email(const Services& s, const Log& log, const Tick& tick,
                           const std::filesystem::path& filepath, const std::string& subject,
                           const std::string& body) {
    if (detail::tier(log, "xdg-email fehlgeschlagen: ", [&] {
            s.automation.compose(subject, body, filepath, tick);
        })) {
        return;
    }
    detail::open_subject_mail(s.urls, subject);
}

}  // namespace parvelo::mail
