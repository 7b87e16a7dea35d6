// SPDX-License-Identifier: MIT
#pragma once
// Handing links and files to the user's mail program (no Qt).
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace parvelo::mail {

using Log = std::function<void(const std::string&)>;
// Lets the caller's window paint and react while the hand-off waits for the mail program; it
// may throw Cancelled (base/progress.h), which ends the waiting and leaves the program running.
using Tick = std::function<void()>;

// How long the hand-off waits at most for a mail program that it has to watch (xdg-email) to
// report a failure; past that the mail counts as handed over.
inline constexpr std::chrono::milliseconds MAIL_PROGRAM_PATIENCE{3000};

// Opening URLs: the shell's default action, and the web browser as the fallback.
class UrlOpener {
  public:
    virtual ~UrlOpener() = default;
    virtual bool open_default(const std::string& url) = 0;
    virtual void open_in_browser(const std::string& url) = 0;
};

// Tier 1: a new mail with an attachment through the mail program's automation
// (Outlook's COM object model on Windows, xdg-email elsewhere). Throws on failure. Where it
// waits for the program in short slices, it calls `tick` (which may be empty) between them.
class MailAutomation {
  public:
    virtual ~MailAutomation() = default;
    virtual void compose(const std::string& subject, const std::string& body,
                         const std::filesystem::path& attachment, const Tick& tick) = 0;
};

// Starting a program without a shell and without waiting; one argument per argument.
class ProcessLauncher {
  public:
    virtual ~ProcessLauncher() = default;
    virtual void start(const std::string& program, const std::vector<std::string>& args) = 0;
};

std::unique_ptr<MailAutomation> make_platform_mail_automation();
std::unique_ptr<ProcessLauncher> make_platform_process_launcher();
// The default mail program through Simple MAPI (MAPISendMailW of the system's mapi32.dll), with
// its mail window on a thread of its own; none off Windows.
std::unique_ptr<MailAutomation> make_platform_default_mail();
// Windows: the same through the Simple MAPI library `library`, for the tests' stand-in.
std::unique_ptr<MailAutomation> make_simple_mapi_mail(const std::filesystem::path& library);

// Mail URLs without a recipient (RFC 6068); the header values are percent-encoded.
std::string link_mail_url(const std::string& link);
std::string subject_mail_url(const std::string& subject);

struct Services {
    UrlOpener& urls;
    MailAutomation& automation;
    ProcessLauncher& launcher;
    // Windows's second tier, the default mail program through Simple MAPI; none leaves it out.
    MailAutomation* default_mail = nullptr;
};

void send_email_link(const Services& s, const std::string& link);

// A new mail with the file attached, through the platform's chain of tiers, the first that
// works ending it. Failures go to `log` only; a Cancelled thrown by `tick` ends the hand-off.
void send_email_with_attachment(const Services& s, const Log& log, const Tick& tick,
                                const std::filesystem::path& filepath,
                                const std::string& subject = "Freigabe",
                                const std::string& body = "");

// The chains behind it, built on every platform so that each is tested everywhere.
// Windows: Outlook's automation, then the default mail program through Simple MAPI, then
// outlook.exe /a, then the subject-only mail URL, with a line asking to attach the file by hand
// and Explorer showing it selected in its folder.
void hand_off_to_outlook(const Services& s, const Log& log, const Tick& tick,
                         const std::filesystem::path& filepath, const std::string& subject,
                         const std::string& body);
// Linux and the other desktops: xdg-email, then the subject-only mail URL through the desktop's
// mailto: handler. The launcher is not used.
void hand_off_to_xdg_email(const Services& s, const Log& log, const Tick& tick,
                           const std::filesystem::path& filepath, const std::string& subject,
                           const std::string& body);

}  // namespace parvelo::mail
