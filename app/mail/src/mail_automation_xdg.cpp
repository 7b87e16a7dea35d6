// SPDX-License-Identifier: MIT
// A new mail with an attachment through xdg-email, which hands it to the desktop's mail
// program. Waited for, as the Outlook window is on Windows.
#include <sys/wait.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "mail/mail.h"
#include "mail/posix_spawn.h"

namespace parvelo::mail {
namespace {

class XdgMailAutomation final : public MailAutomation {
  public:
    void compose(const std::string& subject, const std::string& body,
                 const std::filesystem::path& attachment) override {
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
        const int status = wait_for(spawn_program("xdg-email", args));
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            return;
        }
        if (WIFSIGNALED(status)) {
            throw std::runtime_error("xdg-email durch Signal " + std::to_string(WTERMSIG(status)) +
                                     " beendet");
        }
        throw std::runtime_error("xdg-email endete mit Status " +
                                 std::to_string(WEXITSTATUS(status)));
    }
};

}  // namespace

std::unique_ptr<MailAutomation> make_platform_mail_automation() {
    return std::make_unique<XdgMailAutomation>();
}

}  // namespace parvelo::mail
