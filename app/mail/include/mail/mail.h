// SPDX-License-Identifier: MIT
#pragma once
// Handing links and files to the user's mail program (no Qt).
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace parvelo::mail {

using Log = std::function<void(const std::string&)>;

// Opening URLs: the shell's default action, and the web browser as the fallback.
class UrlOpener {
  public:
    virtual ~UrlOpener() = default;
    virtual bool open_default(const std::string& url) = 0;
    virtual void open_in_browser(const std::string& url) = 0;
};

// Tier 1: a new mail with an attachment through the mail program's automation
// (Outlook's COM object model on Windows, xdg-email elsewhere). Throws on failure.
class MailAutomation {
  public:
    virtual ~MailAutomation() = default;
    virtual void compose(const std::string& subject, const std::string& body,
                         const std::filesystem::path& attachment) = 0;
};

// Starting a program without a shell and without waiting; one argument per argument.
class ProcessLauncher {
  public:
    virtual ~ProcessLauncher() = default;
    virtual void start(const std::string& program, const std::vector<std::string>& args) = 0;
};

std::unique_ptr<MailAutomation> make_platform_mail_automation();
std::unique_ptr<ProcessLauncher> make_platform_process_launcher();

// Mail URLs without a recipient (RFC 6068); the header values are percent-encoded.
std::string link_mail_url(const std::string& link);
std::string subject_mail_url(const std::string& subject);

struct Services {
    UrlOpener& urls;
    MailAutomation& automation;
    ProcessLauncher& launcher;
};

void send_email_link(const Services& s, const std::string& link);
void send_email_with_attachment(const Services& s, const Log& log,
                                const std::filesystem::path& filepath,
                                const std::string& subject = "Freigabe",
                                const std::string& body = "");

}  // namespace parvelo::mail
