// SPDX-License-Identifier: MIT
// A new mail with an attachment through xdg-email, which hands it to the desktop's mail
// program. xdg-email returns at once when it gave the mail to a running mail program, but
// when it had to start one it returns only when that program ends. So it is watched for a few
// seconds, long enough to see it fail, with the window ticking meanwhile; a run that goes on
// counts as a mail handed over, and the program is left to itself.
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mail/mail.h"
#include "mail/posix_spawn.h"
#include "mail/xdg_email.h"

namespace parvelo::mail {
namespace {

// Well below the 50 ms within which the window wants its tick.
constexpr std::chrono::milliseconds POLL_SLICE{20};

// What xdg-email's exit status means, in the user's words, with the status after it.
std::string failure_text(int status) {
    if (WIFSIGNALED(status)) {
        return "durch Signal " + std::to_string(WTERMSIG(status)) + " beendet";
    }
    const int code = WEXITSTATUS(status);
    const char* meaning = nullptr;
    switch (code) {
        case 1:
            meaning = "Aufruf nicht verstanden";
            break;
        case 2:
            meaning = "Anhang nicht gefunden";
            break;
        case 3:
            meaning = "kein Mail-Programm gefunden";
            break;
        case 4:
            meaning = "das Mail-Programm meldet einen Fehler";
            break;
        case 5:
            meaning = "keine Berechtigung";
            break;
        default:
            break;
    }
    const std::string status_text = "Status " + std::to_string(code);
    return meaning != nullptr ? std::string(meaning) + " (" + status_text + ")" : status_text;
}

class XdgMailAutomation final : public MailAutomation {
  public:
    explicit XdgMailAutomation(std::chrono::milliseconds patience) : patience_(patience) {}

    void compose(const std::string& subject, const std::string& body,
                 const std::filesystem::path& attachment, const Tick& tick) override {
        // xdg-email refuses an option whose text is empty, so an empty subject or body is left
        // out rather than passed as "".
        std::vector<std::string> args;
        if (!subject.empty()) {
            args.insert(args.end(), {"--subject", subject});
        }
        if (!body.empty()) {
            args.insert(args.end(), {"--body", body});
        }
        args.insert(args.end(), {"--attach", attachment.string()});
        const pid_t pid = spawn_program("xdg-email", args);

        const auto deadline = std::chrono::steady_clock::now() + patience_;
        std::optional<int> status;
        try {
            while (!(status = exit_status(pid)) && std::chrono::steady_clock::now() < deadline) {
                if (tick) {
                    tick();
                }
                std::this_thread::sleep_for(POLL_SLICE);
            }
        } catch (...) {
            reap_in_background(pid);  // cancelled: the mail may still come
            throw;
        }
        if (!status) {
            reap_in_background(pid);
            return;
        }
        if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
            throw std::runtime_error(failure_text(*status));
        }
    }

  private:
    std::chrono::milliseconds patience_;
};

}  // namespace

std::unique_ptr<MailAutomation> make_xdg_mail_automation(std::chrono::milliseconds patience) {
    return std::make_unique<XdgMailAutomation>(patience);
}

std::unique_ptr<MailAutomation> make_platform_mail_automation() {
    return make_xdg_mail_automation(MAIL_PROGRAM_PATIENCE);
}

std::unique_ptr<MailAutomation> make_platform_default_mail() {
    return nullptr;  // xdg-email is the desktop's default mail program already
}

void send_email_with_attachment(const Services& s, const Log& log, const Tick& tick,
                                const std::filesystem::path& filepath, const std::string& subject,
                                const std::string& body) {
    hand_off_to_xdg_email(s, log, tick, filepath, subject, body);
}

}  // namespace parvelo::mail
