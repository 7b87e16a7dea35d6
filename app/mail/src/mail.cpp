// SPDX-License-Identifier: MIT
#include "mail/mail.h"

#include <exception>

#include "base/percent.h"
#include "hand_off.h"

namespace parvelo::mail {

namespace detail {

// Rethrows the stored exception to sort it by type; `error` must not be null, as rethrowing null
// is undefined.
std::string error_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unbekannter Fehler";
    }
}

void write_log(const Log& log, const std::string& line) {
    if (!log) {
        return;
    }
    // A throwing log is swallowed here, since the hand-offs log between two attempts and would
    // otherwise skip the next one.
    try {
        log(line);
    } catch (...) {
    }
}

void open_mail_url(UrlOpener& urls, const std::string& url) {
    bool opened = false;
    try {
        opened = urls.open_default(url);
    } catch (...) {
    }
    // Also reached when open_default threw, as `opened` then still holds false.
    if (!opened) {
        try {
            urls.open_in_browser(url);
        } catch (...) {
        }
    }
}

}  // namespace detail

std::string link_mail_url(const std::string& link) {
    return "mailto:?subject=Freigabe&body=" + percent_encode(link, Percent::component);
}

std::string subject_mail_url(const std::string& subject) {
    return "mailto:?subject=" + percent_encode(subject, Percent::component) + "&body=";
}

void send_email_link(const Services& s, const std::string& link) {
    // open_mail_url swallows what the opener throws; this catch covers building the URL.
    try {
        detail::open_mail_url(s.urls, link_mail_url(link));
    } catch (...) {
    }
}

}  // namespace parvelo::mail
