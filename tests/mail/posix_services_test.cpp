// SPDX-License-Identifier: MIT
// The real POSIX services: the process launcher and the xdg-email automation, with small
// shell scripts standing in for the programs they start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/progress.h"
#include "mail/mail.h"
#include "mail/xdg_email.h"
#include "test_support/children.h"
#include "test_support/temp_dir.h"

namespace parvelo::mail {

// Spaces and an umlaut in the folder, as in real users' paths.
class TempDir : public parvelo::test_support::TempDir {
  public:
    TempDir() : parvelo::test_support::TempDir("mail test ä ") {}
};
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Writes every argument followed by a NUL byte to the named file, via a temp file so that a
// reader never sees half of it.
constexpr const char* RECORD_ARGS =
    "out=\"$(dirname \"$0\")/$1\"; shift\n"
    "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n";

// The temporary stream closes at the end of its statement, so the script is complete before
// anything runs it. Linux refuses to execute a file that is still open for writing. The
// permissions are replaced with read, write and execute for the owner alone.
void write_script(const fs::path& file, const std::string& body) {
    std::ofstream(file) << "#!/bin/sh\n" << body;
    fs::permissions(file, fs::perms::owner_all);
}

// Splits the record at its NUL bytes. An empty argument survives as an empty string: the bytes
// "a", NUL, NUL come back as {"a", ""}. A file that cannot be opened gives an empty list, so
// callers that must tell the two apart check for its existence first.
std::vector<std::string> read_args(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) {
        args.push_back(arg);
    }
    return args;
}

// Polls up to 500 times with a 10 ms pause, about five seconds, then asks one last time. The
// callback runs repeatedly and must therefore tolerate being called again.
bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

using test_support::running_child;
using test_support::zombie_children;

TEST(PosixProcessLauncher, DeliversEachArgumentByteForByteAndReapsTheChild) {
    const TempDir dir;
    const fs::path child = dir.path() / "child";
    write_script(child, RECORD_ARGS);
    // Each value would change if a shell or a joined command line came in between: quotes, a
    // trailing backslash, an empty and a blank argument, a glob and a variable name.
    const std::vector<std::string> args = {
        "/a", R"(Bilder/Freigabe "1" mit 'Leer' und Grüße\)", "", " ", "a\\\"b\\\\", "*", "$HOME"};
    // The script takes this first argument as the name of its record file and shifts it away, so
    // the record holds exactly the entries of args.
    std::vector<std::string> call = {"argv"};
    call.insert(call.end(), args.begin(), args.end());

    make_platform_process_launcher()->start(child.string(), call);

    // The script renames the finished record into place, so once the name exists the content is
    // whole and can be read without another wait.
    ASSERT_TRUE(wait_until([&] { return fs::exists(dir.path() / "argv"); }));
    EXPECT_EQ(read_args(dir.path() / "argv"), args);
    // The record appears while the script is still about to exit, so the reaping is polled for as
    // well instead of being checked once.
    EXPECT_TRUE(wait_until([] { return zombie_children() == 0; })) << "the child was not reaped";
}

TEST(PosixProcessLauncher, MissingProgramFailsWithItsName) {
    try {
        make_platform_process_launcher()->start("parvelo-no-such-program", {"/a", "x"});
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("parvelo-no-such-program"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
    }
}

// xdg-email is looked up on PATH; the fake goes first.
class XdgAutomation : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        // Building a std::string from the null pointer that getenv returns for an unset variable
        // would be undefined behaviour.
        old_path_ = path != nullptr ? path : "";
    }
    void TearDown() override {
        setenv("PATH", old_path_.c_str(), 1);
        // The pid is positive only between stand_in() and end_stand_in(). The check matters
        // because kill with pid 0 would signal the whole process group of the test.
        if (stand_in_ > 0 && running_child(stand_in_)) {
            end_stand_in();  // a check failed before the test ended it
        }
    }

    void use_fake(const std::string& body) {
        write_script(dir_.path() / "xdg-email", body);
        // The old PATH stays behind the fake's folder because the scripts themselves need sleep,
        // mv and dirname from it.
        setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
    }

    // A stand-in that behaves like xdg-email having started the mail program itself: it
    // returns only when the program ends, here after a minute. Its pid is kept for the checks
    // and for the end of the test.
    void use_fake_that_does_not_return() {
        // exec replaces the shell with sleep under the same pid, so the pid written from $$ is
        // that of the process that keeps running, and one signal ends it without leaving a
        // grandchild behind.
        use_fake(
            "echo $$ > \"$(dirname \"$0\")/pid.tmp\" && mv \"$(dirname \"$0\")/pid.tmp\" "
            "\"$(dirname \"$0\")/pid\"\nexec sleep 60\n");
    }
    // Reads the pid on the first call and keeps it. The result is 0 when the pid file does not
    // appear within the limit of wait_until, which is why tests assert a positive value before
    // using it.
    pid_t stand_in() {
        if (stand_in_ == 0 && wait_until([&] { return fs::exists(dir_.path() / "pid"); })) {
            std::ifstream(dir_.path() / "pid") >> stand_in_;
        }
        return stand_in_;
    }
    // Needs a pid that stand_in() has already read. Calling stand_in() again afterwards would pick
    // up the ended process's pid from the file, which is still there.
    void end_stand_in() {
        kill(stand_in_, SIGTERM);
        stand_in_ = 0;
    }

    // Claims success for every default-handler call, so a test that reaches the mailto step sees
    // it as handled and can compare the recorded URL.
    struct Urls : UrlOpener {
        std::vector<std::string> opened;
        bool open_default(const std::string& url) override {
            opened.push_back(url);
            return true;
        }
        void open_in_browser(const std::string&) override {}
    } urls_;
    struct Launcher : ProcessLauncher {
        int calls = 0;
        void start(const std::string&, const std::vector<std::string>&) override { ++calls; }
    } launcher_;
    std::vector<std::string> lines_;
    Log log_ = [this](const std::string& l) { lines_.push_back(l); };

    TempDir dir_;
    std::string old_path_;
    pid_t stand_in_ = 0;
};

TEST_F(XdgAutomation, PassesSubjectBodyAndAttachmentAndWaitsTicking) {
    // The pause shows that compose waits: the record is there when it returns.
    use_fake(std::string("sleep 0.2\nset -- xdg.out \"$@\"\n") + RECORD_ARGS);
    const fs::path file = dir_.path() / "Bilder \"final\".pdf";
    int ticks = 0;
    make_platform_mail_automation()->compose("Freigabe & mehr", "Zeile 1\nZeile 2", file,
                                             [&] { ++ticks; });
    // The fake puts xdg.out in front of its arguments with "set --", which makes it the record's
    // file name. The body's line break and the quotes in the path must arrive unchanged.
    EXPECT_EQ(read_args(dir_.path() / "xdg.out"),
              (std::vector<std::string>{"--subject", "Freigabe & mehr", "--body",
                                        "Zeile 1\nZeile 2", "--attach", file.string()}));
    // Five ticks within the script's 0.2 seconds mean that the callback has to come about every 40
    // ms or faster.
    EXPECT_GE(ticks, 5) << "the window was not ticked during the wait";

    // The exports mail with an empty body, which xdg-email would refuse as an option text.
    make_platform_mail_automation()->compose("Freigabe", "", file, {});
    EXPECT_EQ(read_args(dir_.path() / "xdg.out"),
              (std::vector<std::string>{"--subject", "Freigabe", "--attach", file.string()}));
}

TEST_F(XdgAutomation, FailingOrMissingXdgEmailFailsTheTierWithTheReason) {
    // Status 9 has no text of its own and shows only its number, while the script that kills
    // itself with signal 9 must be reported as a signal. The same number takes two different
    // paths.
    const std::pair<const char*, const char*> cases[] = {
        {"exit 3\n", "kein Mail-Programm gefunden (Status 3)"},
        {"exit 2\n", "Anhang nicht gefunden (Status 2)"},
        {"exit 9\n", "Status 9"},
        {"kill -9 $$\n", "durch Signal 9 beendet"},
    };
    // One automation object serves all cases although PATH and the script change after it was
    // made, so the program has to be looked up again on each compose.
    const auto automation = make_platform_mail_automation();
    for (const auto& [script, reason] : cases) {
        use_fake(script);
        try {
            automation->compose("Freigabe", "", "/x.pdf", {});
            ADD_FAILURE() << "no exception for " << script;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), reason);
        }
    }

    const TempDir empty;
    // With the empty folder as the whole PATH, an xdg-email installed on the machine cannot be
    // found either.
    setenv("PATH", empty.path().c_str(), 1);
    try {
        automation->compose("Freigabe", "", "/x.pdf", {});
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("xdg-email konnte nicht gestartet werden"),
                  std::string::npos)
            << e.what();
    }
}

TEST_F(XdgAutomation, QuickFailureIsLoggedAndTheMailtoHandlerTakesOver) {
    use_fake("exit 3\n");
    const auto automation = make_platform_mail_automation();
    const auto started = std::chrono::steady_clock::now();
    send_email_with_attachment({urls_, *automation, launcher_}, log_, {}, "/x y.zip");
    EXPECT_LT(std::chrono::steady_clock::now() - started, MAIL_PROGRAM_PATIENCE)
        << "a quick failure must not wait out the patience";
    EXPECT_EQ(lines_, std::vector<std::string>{
                          "xdg-email fehlgeschlagen: kein Mail-Programm gefunden (Status 3)"});
    // The mailto URL carries the subject and an empty body but no attachment. As this step reports
    // success, the launcher below must stay unused.
    EXPECT_EQ(urls_.opened, std::vector<std::string>{"mailto:?subject=Freigabe&body="});
    EXPECT_EQ(launcher_.calls, 0);
}

TEST_F(XdgAutomation, MailProgramThatDoesNotReturnCountsAsHandedOver) {
    use_fake_that_does_not_return();
    const auto automation = make_xdg_mail_automation(500ms);
    int ticks = 0;
    const auto started = std::chrono::steady_clock::now();
    send_email_with_attachment(
        {urls_, *automation, launcher_}, log_, [&] { ++ticks; }, "/x.pdf");
    const auto took = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the full patience was spent, the upper one that the wait did not
    // last for the script's 60 seconds.
    EXPECT_GE(took, 500ms);
    EXPECT_LT(took, 2s);
    EXPECT_GE(ticks, 10) << "the window was not ticked during the wait";
    EXPECT_TRUE(lines_.empty()) << lines_.front();
    EXPECT_TRUE(urls_.opened.empty());

    // It runs on, and once it ends nothing is left of it.
    ASSERT_GT(stand_in(), 0);
    EXPECT_TRUE(running_child(stand_in()));
    end_stand_in();
    EXPECT_TRUE(wait_until([] { return zombie_children() == 0; })) << "xdg-email was not reaped";
}

TEST_F(XdgAutomation, CancelEndsTheWaitAndLeavesXdgEmailRunning) {
    use_fake_that_does_not_return();
    // With 30 seconds of patience, only the exception thrown by the tenth tick can end the wait
    // within the two seconds checked below.
    const auto automation = make_xdg_mail_automation(30s);
    int ticks = 0;
    const auto started = std::chrono::steady_clock::now();
    // Cancelled has to come through unchanged. Were it treated like a failed tier, a log line and
    // a mailto URL would appear.
    EXPECT_THROW(send_email_with_attachment(
                     {urls_, *automation, launcher_}, log_,
                     [&] {
                         if (++ticks == 10) {
                             throw Cancelled{};
                         }
                     },
                     "/x.pdf"),
                 Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_TRUE(lines_.empty());
    EXPECT_TRUE(urls_.opened.empty()) << "a cancel is no failure to fall back from";

    ASSERT_GT(stand_in(), 0);
    EXPECT_TRUE(running_child(stand_in()));
    end_stand_in();
    // The wait was abandoned, yet the process is still a child of this one and would stay a zombie
    // after its end unless something collects its status.
    EXPECT_TRUE(wait_until([] { return zombie_children() == 0; })) << "xdg-email was not reaped";
}

}  // namespace
}  // namespace parvelo::mail
