// SPDX-License-Identifier: MIT
#pragma once
// The steps that the platforms' hand-off chains are made of.
#include <functional>
#include <string>

#include "mail/mail.h"

namespace parvelo::mail::detail {

// One tier of a chain: true when `step` worked. Its failure becomes the line `prefix` and the
// failure's text ("unbekannter Fehler" for one that is no std::exception), and false; a log that
// throws is ignored. Only Cancelled goes on up.
bool tier(const Log& log, const char* prefix, const std::function<void()>& step);

// The shell's default action first; the browser gets the URL when the shell cannot open it.
// Nothing of either reaches the caller.
void open_mail_url(UrlOpener& urls, const std::string& url) noexcept;

// The last tier of every chain: a new mail with the subject only, the file not attached.
void open_subject_mail(UrlOpener& urls, const std::string& subject) noexcept;

}  // namespace parvelo::mail::detail
