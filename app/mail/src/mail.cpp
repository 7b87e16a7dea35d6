#include "mail/mail.h"

#include <exception>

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

std::string percent_encode(const std::string& value) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += HEX[byte >> 4];
            out += HEX[byte & 0x0F];
        }
    }
    return out;
}

std::string link_mail_url(const std::string& link) {
    return "mailto:?subject=Freigabe&body=" + percent_encode(link);
}

std::string subject_mail_url(const std::string& subject) {
    return "mailto:?subject=" + percent_encode(subject) + "&body=";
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
            // u8string: the path's UTF-8 form on Windows, its bytes unchanged on POSIX.
            const std::u8string path = filepath.u8string();
            s.launcher.start("outlook.exe", {"/a", std::string(path.begin(), path.end())});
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
