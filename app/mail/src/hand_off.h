// SPDX-License-Identifier: MIT
#pragma once
// The steps that the platforms' hand-off chains share.
#include <exception>
#include <string>

#include "mail/mail.h"

namespace parvelo::mail::detail {

// The message of a caught failure; "unbekannter Fehler" for one that is no std::exception.
std::string error_text(const std::exception_ptr& error);

// The hand-off reports only through the log; a log that throws must not break the fallbacks.
void write_log(const Log& log, const std::string& line);

// The shell's default action first; the browser gets the URL when the shell cannot open it.
// Neither failing reaches the caller.
void open_mail_url(UrlOpener& urls, const std::string& url);

}  // namespace parvelo::mail::detail
