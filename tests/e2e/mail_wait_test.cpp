// SPDX-License-Identifier: MIT
// An export handed to a mail program through xdg-email that does not return, as when it had to
// start the mail program itself: the window goes on ticking, the wait ends after the patience,
// and "Abbrechen" ends it sooner. A shell script on PATH stands in for xdg-email.
#include <sys/types.h>
#include <unistd.h>

#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <fstream>

#include "e2e_fixture.h"
#include "mail/xdg_email.h"
#include "test_support/children.h"
#include "window/progress_area.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace parvelo::testing {
namespace {

class MailWait : public EndToEnd {
  protected:
    void SetUp() override {
        EndToEnd::SetUp();
        const char* path = std::getenv("PATH");
        old_path_ = path != nullptr ? path : "";
        const fs::path bin = tmp / "bin";
        fs::create_directories(bin);
        // Notes its pid, then stays as long as a mail program would.
        std::ofstream(bin / "xdg-email") << "#!/bin/sh\necho $$ >> \"$(dirname \"$0\")/pids\"\n"
                                            "exec sleep 60\n";
        fs::permissions(bin / "xdg-email", fs::perms::owner_all);
        setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", old_path_.c_str(), 1);
        std::ifstream pids(tmp / "bin" / "pids");
        for (pid_t pid = 0; pids >> pid;) {
            if (test_support::running_child(pid)) {
                kill(pid, SIGTERM);
            }
        }
        EndToEnd::TearDown();
    }

    void open_with_xdg_email(std::chrono::milliseconds patience) {
        Services s = stage.services();
        s.mail_automation = mail::make_xdg_mail_automation(patience);
        window = std::make_unique<Main>(std::move(s));
        window->start();
    }

    QPushButton* pdf_button() const {
        return parts(*window).table->cellWidget(0, 6)->findChildren<QPushButton*>().at(1);
    }

    // One PDF export through its button. While the hand-off waits, a timer looks at the window
    // on every pass of the event loop; at the `cancel_at`-th pass (0: never) it presses
    // "Abbrechen". Returns how long the hand-off took from its first pass.
    std::chrono::steady_clock::duration export_and_wait(int cancel_at) {
        passes = 0;
        cancellable = true;
        table_disabled = true;
        std::chrono::steady_clock::time_point first{};
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (parts(*window).progress->isHidden() ||
                !parts(*window).progress->text().startsWith(QStringLiteral("Warte auf das Mail"))) {
                return;
            }
            if (passes++ == 0) {
                first = std::chrono::steady_clock::now();
            }
            cancellable = cancellable && parts(*window).progress->cancel->isEnabled();
            table_disabled = table_disabled && !parts(*window).table->isEnabled();
            if (passes == cancel_at) {
                parts(*window).progress->cancel->click();
            }
        });
        look.start(0);
        pdf_button()->click();
        return std::chrono::steady_clock::now() - first;
    }

    int passes = 0;
    bool cancellable = false;
    bool table_disabled = false;
    std::string old_path_;
};

TEST_F(MailWait, TheWindowTicksAndAbbrechenEndsTheWait) {
    start_drive();
    make_photo(root / "a.jpg", 300, 200);
    open_with_xdg_email(2s);
    choose({root / "a.jpg"});
    const fs::path folder = share("Mail");
    const std::string made = "PDF erzeugt: " + (folder / "Bilder.pdf").string();

    // Waited for until the patience ends, then taken as handed over.
    parts(*window).out->clear();
    const auto waited = export_and_wait(0);
    EXPECT_GE(passes, 20) << "the window did not tick while it waited";
    EXPECT_TRUE(cancellable);
    EXPECT_TRUE(table_disabled);
    EXPECT_GE(waited, 1500ms);
    EXPECT_LT(waited, 5s);
    EXPECT_EQ(last_line(), made);
    EXPECT_TRUE(parts(*window).table->isEnabled());

    // "Abbrechen" ends the wait at once; xdg-email is left to itself.
    parts(*window).out->clear();
    EXPECT_LT(export_and_wait(10), 1s);
    EXPECT_EQ(passes, 10);
    const auto lines = log_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], made);
    EXPECT_EQ(lines.back(), "Abgebrochen.");
    EXPECT_TRUE(parts(*window).table->isEnabled());
    EXPECT_TRUE(parts(*window).progress->isHidden());
    EXPECT_TRUE(stage.urls->opened.empty()) << "a cancel is no failure to fall back from";
}

}  // namespace
}  // namespace parvelo::testing
