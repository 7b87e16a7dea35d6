// SPDX-License-Identifier: MIT
// The hand-off on Linux and the other free desktops: xdg-email with the attachment, then a
// mail without it through the desktop's mailto: handler.
#include "base/progress.h"
#include "hand_off.h"
#include "mail/mail.h"

namespace parvelo::mail {

void hand_off_to_xdg_email(const Services& s, const Log& log, const Tick& tick,
                           const std::filesystem::path& filepath, const std::string& subject,
                           const std::string& body) {
    try {
        try {
            s.automation.compose(subject, body, filepath, tick);
            return;
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            detail::write_log(
                log, "xdg-email fehlgeschlagen: " + detail::error_text(std::current_exception()));
        }

        detail::open_mail_url(s.urls, subject_mail_url(subject));
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        // Nothing of the hand-off reaches the window.
    }
}

}  // namespace parvelo::mail
