// SPDX-License-Identifier: MIT
// The real POSIX services: the process launcher and the xdg-email automation, with small
// shell scripts standing in for the programs they start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "mail/mail.h"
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

void write_script(const fs::path& file, const std::string& body) {
    std::ofstream(file) << "#!/bin/sh\n" << body;
    fs::permissions(file, fs::perms::owner_all);
}

std::vector<std::string> read_args(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) {
        args.push_back(arg);
    }
    return args;
}

bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// Our children that have exited but were not reaped, from /proc.
int zombie_children() {
    int zombies = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue;
        }
        // "pid (comm) state ppid ...": comm may hold spaces, so parse after the last ')'.
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == getpid() && state == 'Z') {
            ++zombies;
        }
    }
    return zombies;
}

TEST(PosixProcessLauncher, DeliversEachArgumentByteForByteAndReapsTheChild) {
    const TempDir dir;
    const fs::path child = dir.path() / "child";
    write_script(child, RECORD_ARGS);
    const std::vector<std::string> args = {
        "/a", R"(Bilder/Freigabe "1" mit 'Leer' und Grüße\)", "", " ", "a\\\"b\\\\", "*", "$HOME"};
    std::vector<std::string> call = {"argv"};
    call.insert(call.end(), args.begin(), args.end());

    make_platform_process_launcher()->start(child.string(), call);

    ASSERT_TRUE(wait_until([&] { return fs::exists(dir.path() / "argv"); }));
    EXPECT_EQ(read_args(dir.path() / "argv"), args);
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
        old_path_ = path != nullptr ? path : "";
    }
    void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }

    void use_fake(const std::string& body) {
        write_script(dir_.path() / "xdg-email", body);
        setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
    }

    TempDir dir_;
    std::string old_path_;
};

TEST_F(XdgAutomation, PassesSubjectBodyAndAttachmentAndWaits) {
    // The pause shows that compose waits: the record is there when it returns.
    use_fake(std::string("sleep 0.2\nset -- xdg.out \"$@\"\n") + RECORD_ARGS);
    const fs::path file = dir_.path() / "Bilder \"final\".pdf";
    make_platform_mail_automation()->compose("Freigabe & mehr", "Zeile 1\nZeile 2", file);
    EXPECT_EQ(read_args(dir_.path() / "xdg.out"),
              (std::vector<std::string>{"--subject", "Freigabe & mehr", "--body",
                                        "Zeile 1\nZeile 2", "--attach", file.string()}));

    // The exports mail with an empty body, which xdg-email would refuse as an option text.
    make_platform_mail_automation()->compose("Freigabe", "", file);
    EXPECT_EQ(read_args(dir_.path() / "xdg.out"),
              (std::vector<std::string>{"--subject", "Freigabe", "--attach", file.string()}));
}

TEST_F(XdgAutomation, FailingOrMissingXdgEmailFailsTheTier) {
    use_fake("exit 3\n");
    const auto automation = make_platform_mail_automation();
    try {
        automation->compose("Freigabe", "", "/x.pdf");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "xdg-email endete mit Status 3");
    }

    const TempDir empty;
    setenv("PATH", empty.path().c_str(), 1);
    try {
        automation->compose("Freigabe", "", "/x.pdf");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("xdg-email konnte nicht gestartet werden"),
                  std::string::npos)
            << e.what();
    }
}

TEST_F(XdgAutomation, FailureFallsThroughToOutlooksCommandLine) {
    use_fake("exit 1\n");
    struct Urls : UrlOpener {
        bool open_default(const std::string&) override { return true; }
        void open_in_browser(const std::string&) override {}
    } urls;
    struct Launcher : ProcessLauncher {
        std::vector<std::string> args;
        void start(const std::string&, const std::vector<std::string>& a) override { args = a; }
    } launcher;
    const auto automation = make_platform_mail_automation();
    std::vector<std::string> lines;
    send_email_with_attachment(
        {urls, *automation, launcher}, [&](const std::string& l) { lines.push_back(l); },
        "/x y.zip");
    EXPECT_EQ(lines,
              std::vector<std::string>{"MAPI nicht verfügbar: xdg-email endete mit Status 1"});
    EXPECT_EQ(launcher.args, (std::vector<std::string>{"/a", "/x y.zip"}));
}

}  // namespace
}  // namespace parvelo::mail
