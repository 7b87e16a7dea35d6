// SPDX-License-Identifier: MIT
// The hand-off's tiers, log lines and mail URLs, with fakes of the three services.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>

#include "base/progress.h"
#include "mail/mail.h"

namespace parvelo::mail {
namespace {

// Drives the mail hand-off and the mailto: builders against in-memory fakes, so that no mail
// program, browser or process is started. Each fake records a call before it throws, which lets a
// test check that a tier was tried as well as what followed its failure. MailTest joins the fakes
// into a Services and collects log lines and ticks; a test sets the failure switches and runs a
// hand-off, or builds fresh fakes per case so that recordings don't mix. URLs are compared as
// exact text or taken apart again by parse_mailto, which throws on a malformed one.
struct FakeUrls : UrlOpener {
    // The default action can fail in two ways: by returning false, set here, or by an exception
    // through default_throws, which wins when both are set.
    bool default_opens = true;
    bool default_throws = false;
    bool browser_throws = false;
    std::vector<std::string> defaults, browsers;

    bool open_default(const std::string& url) override {
        defaults.push_back(url);
        if (default_throws) {
            throw std::runtime_error("shell down");
        }
        return default_opens;
    }
    void open_in_browser(const std::string& url) override {
        browsers.push_back(url);
        if (browser_throws) {
            throw std::runtime_error("no browser");
        }
    }
};

struct Composed {
    std::string subject, body;
    std::filesystem::path attachment;
};

struct FakeAutomation : MailAutomation {
    std::optional<std::string> error;  // thrown as std::runtime_error when set
    // Throws an int, which a handler for std::exception doesn't match. It wins over error when
    // both are set.
    bool throw_non_std = false;
    std::vector<Composed> calls;

    // Ticks once, as a wait for the mail program would, so that a tick that throws shows.
    void compose(const std::string& subject, const std::string& body,
                 const std::filesystem::path& attachment, const Tick& tick) override {
        // Recorded before the tick, so a call that the tick cancels is counted too.
        calls.push_back({subject, body, attachment});
        // The hand-offs may be given an empty Tick, so it is tested before it is called.
        if (tick) {
            tick();
        }
        if (throw_non_std) {
            throw 42;
        }
        if (error) {
            throw std::runtime_error(*error);
        }
    }
};

struct FakeLauncher : ProcessLauncher {
    std::optional<std::string> error;             // for every program
    // Looked up by the exact program name, after error has been checked. This way outlook.exe can
    // fail while explorer.exe still starts.
    std::map<std::string, std::string> errors;    // for one program
    std::vector<std::vector<std::string>> calls;  // program first, then its arguments

    void start(const std::string& program, const std::vector<std::string>& args) override {
        // Program and arguments form one list, so comparing it also pins the number of arguments.
        std::vector<std::string> call{program};
        call.insert(call.end(), args.begin(), args.end());
        calls.push_back(call);
        if (error) {
            throw std::runtime_error(*error);
        }
        if (const auto it = errors.find(program); it != errors.end()) {
            throw std::runtime_error(it->second);
        }
    }
};

struct MailTest : ::testing::Test {
    FakeUrls urls;
    FakeAutomation automation;
    FakeLauncher launcher;
    // The fourth service, the default mail program, is left out. The Outlook chain therefore goes
    // from the automation straight to outlook.exe in tests that use this member.
    Services services{urls, automation, launcher};
    std::vector<std::string> lines;
    Log log = [this](const std::string& line) { lines.push_back(line); };
    int ticks = 0;
    Tick tick = [this] { ++ticks; };
    // The blank in the folder name would show a path that got split into several arguments.
    std::filesystem::path file = std::filesystem::path("Share") / "Freigabe 1" / "Bilder.pdf";
};

// Gives the path as UTF-8 bytes in a std::string. Since C++20 u8string() holds char8_t, which
// doesn't convert to std::string, so the characters are copied one by one.
std::string parvelo_text(const std::filesystem::path& p) {
    const std::u8string text = p.u8string();
    return {text.begin(), text.end()};
}

using Chain = void (*)(const Services&, const Log&, const Tick&, const std::filesystem::path&,
                       const std::string&, const std::string&);
struct NamedChain {
    const char* name;
    Chain run;
};
// One function type for both hand-offs lets a test loop over them. A new entry also needs its
// lines in UnusualFailuresReachNobody, and it raises the call count that the cancel test expects.
constexpr NamedChain CHAINS[] = {{"outlook", hand_off_to_outlook},
                                 {"xdg-email", hand_off_to_xdg_email}};

// Turns %XX into its byte and leaves other characters alone, '+' included, because '+' doesn't
// stand for a blank in a mailto URL. "Pr%C3%BC" gives "Pr" and the two UTF-8 bytes of ü.
std::string percent_decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // Both digits must exist. In "a%4" the escape is at 1 and 1 + 2 >= 3 throws; in "a%41"
            // the size is 4 and it passes.
            if (i + 2 >= text.size()) {
                throw std::invalid_argument("truncated escape");
            }
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            // Leaves i on the second digit; the loop's own increment then steps past it.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// An RFC 6068 mailto URL: "mailto:" to "?" (recipients), then hfields "name=value" joined by "&".
struct ParsedMailto {
    std::string to;
    std::map<std::string, std::string> fields;
};

// Splits first and decodes afterwards, so an encoded & or = inside a value can't be taken for a
// separator. The recipients are returned undecoded.
ParsedMailto parse_mailto(const std::string& url) {
    const std::string scheme = "mailto:";
    // rfind from position 0 can match only at the very start of the text.
    if (url.rfind(scheme, 0) != 0) {
        throw std::invalid_argument("not a mailto URL: " + url);
    }
    // Characters that RFC 6068 requires to be encoded inside an hfield value.
    if (url.find_first_of(" #\"<>[]\\^`{|}") != std::string::npos) {
        throw std::invalid_argument("unencoded character in " + url);
    }
    ParsedMailto parsed;
    const std::string rest = url.substr(scheme.size());
    const auto question = rest.find('?');
    // Without a '?' the position is npos, and substr then takes the whole rest as recipients.
    parsed.to = rest.substr(0, question);
    if (question == std::string::npos) {
        return parsed;
    }
    std::string query = rest.substr(question + 1);
    std::size_t start = 0;
    // The <= lets an empty last piece be seen: after "a=1&" start is 4, equal to the size, and the
    // empty field is rejected for lack of a '='. An empty query fails the same way.
    while (start <= query.size()) {
        // The last field has no '&' after it, so end becomes the size, start one more than that,
        // and the loop stops.
        const auto end = std::min(query.find('&', start), query.size());
        const std::string field = query.substr(start, end - start);
        const auto eq = field.find('=');
        // One raw '=' and no raw '?' may stand in a field, so a link inserted without encoding
        // fails here instead of being silently cut up.
        if (eq == std::string::npos || field.find('=', eq + 1) != std::string::npos ||
            field.find('?') != std::string::npos) {
            throw std::invalid_argument("bad hfield: " + field);
        }
        const auto name = percent_decode(field.substr(0, eq));
        // emplace keeps the first value and reports false for a name it already has, so a repeated
        // field can't pass unnoticed.
        if (!parsed.fields.emplace(name, percent_decode(field.substr(eq + 1))).second) {
            throw std::invalid_argument("duplicate hfield: " + name);
        }
        start = end + 1;
    }
    return parsed;
}

TEST(MailUrl, EmptyLinkGivesSubjectAndEmptyBody) {
    EXPECT_EQ(link_mail_url(""), "mailto:?subject=Freigabe&body=");
}

TEST(MailUrl, LinkWithReservedCharactersArrivesWhole) {
    // The link has its own ?, & and =, a blank, a #, a bare % and UTF-8 letters. Its %20 must come
    // back as %20, which works only if the percent sign itself is encoded.
    const std::string link = "https://example.test/s?id=a&b=c d#frag%20x 100% Grüße/Ä?x=y&&z==";
    const std::string url = link_mail_url(link);
    const ParsedMailto parsed = parse_mailto(url);
    EXPECT_EQ(parsed.to, "");
    ASSERT_EQ(parsed.fields.size(), 2u) << url;
    EXPECT_EQ(parsed.fields.at("subject"), "Freigabe");
    EXPECT_EQ(parsed.fields.at("body"), link);
}

TEST(MailUrl, SubjectOnlyUrlEncodesTheSubject) {
    const ParsedMailto parsed = parse_mailto(subject_mail_url("Fotos & Grüße = 100%"));
    EXPECT_EQ(parsed.fields.at("subject"), "Fotos & Grüße = 100%");
    EXPECT_EQ(parsed.fields.at("body"), "");
    EXPECT_EQ(subject_mail_url("Freigabe"), "mailto:?subject=Freigabe&body=");
}

TEST_F(MailTest, LinkMailOpensWithTheDefaultAction) {
    send_email_link(services, "https://x.test/a b");
    // Exact text, because decoding wouldn't show that ':' and '/' are encoded as well.
    EXPECT_EQ(urls.defaults, std::vector<std::string>{
                                 "mailto:?subject=Freigabe&body=https%3A%2F%2Fx.test%2Fa%20b"});
    EXPECT_TRUE(urls.browsers.empty());
}

TEST_F(MailTest, LinkMailFallsBackToTheBrowserWhenTheShellFailsOrThrows) {
    // First the shell answers false, then it throws; both must lead to the browser with the same
    // URL.
    for (const bool throws : {false, true}) {
        FakeUrls fresh;
        fresh.default_opens = false;
        fresh.default_throws = throws;
        fresh.browser_throws = true;  // not examined, and must not escape
        EXPECT_NO_THROW(send_email_link({fresh, automation, launcher}, "L"));
        EXPECT_EQ(fresh.defaults, std::vector<std::string>{"mailto:?subject=Freigabe&body=L"});
        EXPECT_EQ(fresh.browsers, fresh.defaults);
    }
}

TEST_F(MailTest, AutomationSucceedingEndsTheHandOffSilently) {
    for (const NamedChain& chain : CHAINS) {
        SCOPED_TRACE(chain.name);
        // A new automation per chain keeps each count at one. The URL opener and the launcher are
        // shared, as they must stay unused through both runs.
        FakeAutomation fresh;
        ticks = 0;
        chain.run({urls, fresh, launcher}, log, tick, file, "Freigabe", "Hallo\nWelt");
        ASSERT_EQ(fresh.calls.size(), 1u);
        EXPECT_EQ(fresh.calls[0].subject, "Freigabe");
        EXPECT_EQ(fresh.calls[0].body, "Hallo\nWelt");
        EXPECT_EQ(fresh.calls[0].attachment, file);
        EXPECT_EQ(ticks, 1) << "the caller's tick did not reach the automation";
    }
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(launcher.calls.empty());
    EXPECT_TRUE(urls.defaults.empty());
    EXPECT_TRUE(urls.browsers.empty());
}

TEST_F(MailTest, CancelDuringTheAutomationEndsTheHandOffWithoutAFallback) {
    // The tick throws before compose gets to this error. If a chain swallowed the cancellation, it
    // would go on and the checks below would fail.
    automation.error = "never reached";
    const Tick cancelling = [] { throw Cancelled{}; };
    for (const NamedChain& chain : CHAINS) {
        SCOPED_TRACE(chain.name);
        EXPECT_THROW(chain.run(services, log, cancelling, file, "Freigabe", ""), Cancelled);
    }
    EXPECT_EQ(automation.calls.size(), 2u);
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(launcher.calls.empty());
    EXPECT_TRUE(urls.defaults.empty());
    EXPECT_TRUE(urls.browsers.empty());
}

TEST_F(MailTest, AutomationFailingLogsAndStartsOutlookWithThePathAsOneArgument) {
    automation.error = "Klasse nicht registriert";
    hand_off_to_outlook(services, log, tick, file, "Freigabe", "Body");
    EXPECT_EQ(lines, std::vector<std::string>{"MAPI nicht verfügbar: Klasse nicht registriert"});
    ASSERT_EQ(launcher.calls.size(), 1u);
    // Neither subject nor body goes to the command line.
    const std::u8string path = file.u8string();
    EXPECT_EQ(launcher.calls[0], (std::vector<std::string>{"outlook.exe", "/a",
                                                           std::string(path.begin(), path.end())}));
    EXPECT_TRUE(urls.defaults.empty());
}

// Windows's chain: Outlook's automation, the default mail program (Simple MAPI), outlook.exe,
// and last a mail without the file, which the user is asked to attach, shown in Explorer.
TEST_F(MailTest, WindowsChainTakesTheFirstTierThatWorks) {
    const std::u8string u8path = file.u8string();
    const std::string path(u8path.begin(), u8path.end());
    const std::string by_hand = "Die Datei bitte von Hand anhängen: " + path +
                                " (ihr Ordner wird geöffnet, die Datei ist ausgewählt).";
    const std::vector<std::string> outlook_exe = {"outlook.exe", "/a", path};
    const std::vector<std::string> explorer = {"explorer.exe", "/select,", path};
    // The ü becomes its two UTF-8 bytes, %C3%BC, and the & becomes %26, since a raw one would end
    // the subject.
    const std::string subject_url = "mailto:?subject=Pr%C3%BCfung%20%26%20Co&body=";
    // default_mail_error counts only when with_default_mail is set; otherwise the service is a
    // null pointer and no log line about that program is expected.
    struct Case {
        const char* what;
        bool with_default_mail;
        std::optional<std::string> default_mail_error;
        bool outlook_exe_fails;
        std::vector<std::string> lines;
        std::vector<std::vector<std::string>> started;
        std::vector<std::string> urls;
    };
    // A failed start is still listed in started. When no tier takes the mail, outlook.exe
    // therefore stands there before explorer.exe, and the failure lines are followed by by_hand.
    const Case cases[] = {
        {"the default mail program takes it",
         true,
         std::nullopt,
         false,
         {"MAPI nicht verfügbar: kein COM"},
         {},
         {}},
        {"then outlook.exe",
         true,
         "MAPI-Fehler 2",
         false,
         {"MAPI nicht verfügbar: kein COM",
          "Standard-Mailprogramm nicht erreichbar: MAPI-Fehler 2"},
         {outlook_exe},
         {}},
        {"no tier takes it",
         true,
         "MAPI-Fehler 2",
         true,
         {"MAPI nicht verfügbar: kein COM", "Standard-Mailprogramm nicht erreichbar: MAPI-Fehler 2",
          "Outlook-Aufruf fehlgeschlagen: outlook.exe nicht gefunden", by_hand},
         {outlook_exe, explorer},
         {subject_url}},
        {"without a default mail program",
         false,
         std::nullopt,
         true,
         {"MAPI nicht verfügbar: kein COM",
          "Outlook-Aufruf fehlgeschlagen: outlook.exe nicht gefunden", by_hand},
         {outlook_exe, explorer},
         {subject_url}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The automation fails in each case, since its success would end the chain before the
        // tiers under test.
        FakeAutomation com;
        com.error = "kein COM";
        FakeAutomation default_mail;
        default_mail.error = c.default_mail_error;
        FakeLauncher started;
        if (c.outlook_exe_fails) {
            started.errors["outlook.exe"] = "outlook.exe nicht gefunden";
        }
        FakeUrls opened;
        // The log lines and the tick count belong to the fixture, not to the loop, so they must be
        // reset by hand.
        lines.clear();
        ticks = 0;
        hand_off_to_outlook({opened, com, started, c.with_default_mail ? &default_mail : nullptr},
                            log, tick, file, "Prüfung & Co", "Text");
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(started.calls, c.started);
        EXPECT_EQ(opened.defaults, c.urls);
        // Also holds where the default program fails, because compose records the call and ticks
        // before it throws.
        if (c.with_default_mail) {
            ASSERT_EQ(default_mail.calls.size(), 1u);
            EXPECT_EQ(default_mail.calls[0].subject, "Prüfung & Co");
            EXPECT_EQ(default_mail.calls[0].body, "Text");
            EXPECT_EQ(default_mail.calls[0].attachment, file);
            EXPECT_EQ(ticks, 2) << "the tick reaches both automations";
        }
    }
}

TEST_F(MailTest, BothOutlookTiersFailingOpenASubjectOnlyMail) {
    automation.error = "kein COM";
    launcher.errors["outlook.exe"] = "outlook.exe nicht gefunden";
    urls.default_opens = false;
    // The body appears in no expectation below: the URL carries the subject and ends in an empty
    // body.
    hand_off_to_outlook(services, log, tick, file, "Prüfung & Co", "nur in Outlook");
    // One line for the automation, one for outlook.exe and one asking to attach the file by hand.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Outlook-Aufruf fehlgeschlagen: outlook.exe nicht gefunden");
    const std::string url = "mailto:?subject=Pr%C3%BCfung%20%26%20Co&body=";
    EXPECT_EQ(urls.defaults, std::vector<std::string>{url});
    EXPECT_EQ(urls.browsers, std::vector<std::string>{url});
}

// Outlook is no tier here: a failed xdg-email goes straight to the desktop's mailto: handler.
TEST_F(MailTest, XdgEmailFailingLogsItAndOpensASubjectOnlyMail) {
    automation.error = "kein Mail-Programm gefunden (Status 3)";
    hand_off_to_xdg_email(services, log, tick, file, "Prüfung & Co", "nur mit xdg-email");
    EXPECT_EQ(lines, std::vector<std::string>{
                         "xdg-email fehlgeschlagen: kein Mail-Programm gefunden (Status 3)"});
    EXPECT_TRUE(launcher.calls.empty());
    EXPECT_EQ(urls.defaults,
              std::vector<std::string>{"mailto:?subject=Pr%C3%BCfung%20%26%20Co&body="});
    EXPECT_TRUE(urls.browsers.empty());
}

TEST_F(MailTest, DefaultsAreTheSubjectFreigabeAndAnEmptyBody) {
    // Only the automation is checked. It is the first tier of both chains, so the test doesn't
    // depend on which one this call runs.
    send_email_with_attachment(services, log, tick, file);
    ASSERT_EQ(automation.calls.size(), 1u);
    EXPECT_EQ(automation.calls[0].subject, "Freigabe");
    EXPECT_EQ(automation.calls[0].body, "");
}

TEST_F(MailTest, UnusualFailuresReachNobody) {
    const std::map<std::string, std::vector<std::string>> expected = {
        {"outlook",
         {"MAPI nicht verfügbar: unbekannter Fehler", "Outlook-Aufruf fehlgeschlagen: x",
          "Die Datei bitte von Hand anhängen: " + parvelo_text(file) +
              " (ihr Ordner wird geöffnet, die Datei ist ausgewählt).",
          "Ordner nicht geöffnet: x"}},
        {"xdg-email", {"xdg-email fehlgeschlagen: unbekannter Fehler"}},
    };
    // An int has no message, hence "unbekannter Fehler" in the expected lines.
    automation.throw_non_std = true;
    // Applies to each program, so outlook.exe and explorer.exe both fail, which gives the two
    // lines ending in x.
    launcher.error = "x";
    urls.default_throws = true;
    urls.browser_throws = true;
    // Stores the line before throwing, so the list shows whether the hand-off went on after its
    // log had failed.
    const Log throwing_log = [this](const std::string& line) {
        lines.push_back(line);
        throw std::runtime_error("log pane gone");
    };
    for (const NamedChain& chain : CHAINS) {
        SCOPED_TRACE(chain.name);
        lines.clear();
        // The second run at the end of the loop body adds a URL of its own, so the list is emptied
        // for the next chain.
        urls.browsers.clear();
        EXPECT_NO_THROW(chain.run(services, throwing_log, tick, file, "Freigabe", ""));
        EXPECT_EQ(lines, expected.at(chain.name));
        EXPECT_EQ(urls.browsers, std::vector<std::string>{"mailto:?subject=Freigabe&body="});
        // An empty log callback and an empty tick are allowed too.
        EXPECT_NO_THROW(chain.run(services, Log{}, Tick{}, file, "Freigabe", ""));
    }
}

}  // namespace
}  // namespace parvelo::mail
