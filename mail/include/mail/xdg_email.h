// SPDX-License-Identifier: MIT
#pragma once
// The xdg-email automation with a patience of its own: how long it waits for xdg-email to
// report a failure before it counts the mail as handed over (POSIX only).
#include <chrono>
#include <memory>

#include "mail/mail.h"

namespace parvelo::mail {

std::unique_ptr<MailAutomation> make_xdg_mail_automation(std::chrono::milliseconds patience);

}  // namespace parvelo::mail
