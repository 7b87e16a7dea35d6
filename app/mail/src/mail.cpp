// SPDX-License-Identifier: MIT
#include "mail/mail.h"

#include <exception>

#include "base/percent.h"
#include "base/utf8.h"

namespace parvelo::mail {
namespace {

std::string error_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unbekannter Fehler";
    }
}

// The hand-off reports only through the log; a log that throws must not break the fallbacks.
void write_log(const Log& log, const std::string& line) {
    if (!log) {
        return;
    }
    try {
        log(line);
    } catch (...) {
    }
}

// The shell's default action first; the browser gets the URL when the shell cannot open it.
void open_mail_url(UrlOpener& urls, const std::string& url) {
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

}  // namespace

std::string link_mail_url(const std::string& link) {
    return "mailto:?subject=Freigabe&body=" + percent_encode(link, Percent::component);
}

std::string subject_mail_url(const std::string& subject) {
    return "mailto:?subject=" + percent_encode(subject, Percent::component) + "&body=";
}

void send_email_link(const Services& s, const std::string& link) {
    try {
        open_mail_url(s.urls, link_mail_url(link));
    } catch (...) {
    }
}

void send_email_with_attachment(const Services& s, const Log& log,
                                const std::filesystem::path& filepath, const std::string& subject,
                                const std::string& body) {
    try {
        try {
            s.automation.compose(subject, body, filepath);
            return;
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

        open_mail_url(s.urls, subject_mail_url(subject));
    } catch (...) {
        // Nothing of the hand-off reaches the window.
    }
}

}  // namespace parvelo::mail
