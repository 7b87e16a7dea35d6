// SPDX-License-Identifier: MIT
#include "mail/mail.h"

#include <exception>

#include "base/percent.h"
#include "base/progress.h"
#include "hand_off.h"

namespace parvelo::mail {

namespace {

// Rethrowing is the way to reach the exception's type and text; `error` must not be null.
std::string error_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unbekannter Fehler";
    }
}

}  // namespace

namespace detail {

bool tier(const Log& log, const char* prefix, const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (const Cancelled&) {
        // Caught ahead of the catch-all, or a cancel would be logged as a failure and the chain
        // would go on to its next tier.
        throw;
    } catch (...) {
        try {
            // Calling an empty std::function would throw, so no log simply means no line.
            if (log) {
                log(prefix + error_text(std::current_exception()));
            }
        } catch (...) {
            // The hand-off reports only through the log; a broken log must not stop the chain.
        }
        return false;
    }
}

void open_mail_url(UrlOpener& urls, const std::string& url) noexcept {
    // Stays false when open_default throws, so a throw and a returned false both lead to the
    // browser.
    bool opened = false;
    try {
        opened = urls.open_default(url);
    } catch (...) {
    }
    if (!opened) {
        try {
            urls.open_in_browser(url);
        } catch (...) {
        }
    }
}

void open_subject_mail(UrlOpener& urls, const std::string& subject) noexcept {
    // Building the URL can throw before open_mail_url is entered, and an exception leaving a
    // noexcept function would end the program.
    try {
        open_mail_url(urls, subject_mail_url(subject));
    } catch (...) {
    }
}

}  // namespace detail

std::string link_mail_url(const std::string& link) {
    // Encoded as a component because a bare & in the link would end the body field early.
    return "mailto:?subject=Freigabe&body=" + percent_encode(link, Percent::component);
}

std::string subject_mail_url(const std::string& subject) {
    return "mailto:?subject=" + percent_encode(subject, Percent::component) + "&body=";
}

void send_email_link(const Services& s, const std::string& link) {
    try {
        detail::open_mail_url(s.urls, link_mail_url(link));
    } catch (...) {
    }
}

}  // namespace parvelo::mail
