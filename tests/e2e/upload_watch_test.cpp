// SPDX-License-Identifier: MIT
// After the link is handed over, the window watches the photos arrive in the cloud, one after
// another as the simulator's sync client uploads them, while it stays usable; a step that
// begins, or closing the window, ends the watch without a word.
#include <QProgressBar>
#include <QPushButton>
#include <QtTest/QTest>

#include "e2e_fixture.h"
#include "window/progress_area.h"

namespace fs = std::filesystem;

namespace parvelo::testing {
namespace {

class UploadWatching : public EndToEnd {
  protected:
    // Three photos shared from a drive that uploads each in `per_file` seconds.
    Main& share_three(double per_file) {
        start_drive();
        control("POST", "/settings", {{"upload_delay", per_file}});
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
            make_photo(root / "Fotos" / name, 120, 80);
        }
        Main& w = open();
        w.set_upload_check_interval(std::chrono::milliseconds(50));
        choose({root / "Fotos" / "a.jpg", root / "Fotos" / "b.jpg", root / "Fotos" / "c.jpg"});
        share("Kunde");
        return w;
    }
    std::size_t listings() { return requests("GET", "/children").size(); }
    std::string progress_text() const { return parts(*window).progress->text().toStdString(); }
};

TEST_F(UploadWatching, CountsThePhotosInTheCloudAndSaysWhenAllAreThere) {
    Main& w = share_three(0.4);
    // The link came first, as before; the window is usable while the photos go up.
    EXPECT_EQ(last_line(), "Link in die Zwischenablage kopiert.");
    EXPECT_FALSE(parts(w).progress->isHidden());
    EXPECT_TRUE(parts(w).btn_create->isEnabled());
    EXPECT_TRUE(parts(w).btn_reload->isEnabled());
    EXPECT_TRUE(parts(w).table->isEnabled());
    EXPECT_FALSE(parts(w).progress->cancel->isEnabled());

    EXPECT_TRUE(
        QTest::qWaitFor([&] { return progress_text() == "1 von 3 Fotos in OneDrive"; }, 5000))
        << progress_text();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return last_line() == "Upload fertig: alle 3 Fotos sind in OneDrive."; }, 5000))
        << last_line();
    EXPECT_TRUE(parts(w).progress->isHidden());
    // Counted from the folder's listing, never by a look-up of each photo.
    EXPECT_TRUE(requests("GET", "/a.jpg").empty());
    const std::size_t asked = listings();
    EXPECT_GE(asked, 2u);
    QTest::qWait(200);
    EXPECT_EQ(listings(), asked);  // the watch is over
}

TEST_F(UploadWatching, AnotherStepOrClosingEndsItQuietly) {
    {
        Main& w = share_three(30);
        ASSERT_TRUE(QTest::qWaitFor([&] { return listings() >= 1; }, 5000));
        parts(w).btn_reload->click();
        EXPECT_TRUE(parts(w).progress->isHidden());
        const std::size_t asked = listings();
        QTest::qWait(200);
        EXPECT_EQ(listings(), asked);
        // The reload's own lines only, none of the watch's.
        for (const std::string& line : log_lines()) {
            EXPECT_EQ(line.rfind("Upload", 0), std::string::npos) << line;
        }
    }
    {
        // A new share is watched again, until the window closes.
        share("Kunde 2");
        EXPECT_FALSE(parts(*window).progress->isHidden());
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return progress_text() == "0 von 3 Fotos in OneDrive"; }, 5000))
            << progress_text();
        const auto lines = log_lines();
        window->close();
        const std::size_t asked = listings();
        QTest::qWait(200);
        EXPECT_EQ(listings(), asked);
        EXPECT_EQ(log_lines(), lines);
    }
}

// A sign-in that the service no longer takes is not made up for in the background: the watch
// ends with a line and no browser opens until the user starts a step.
TEST_F(UploadWatching, OpensNoBrowserWhenItsSignInIsRefused) {
    Main& w = share_three(30);
    const std::size_t browsers = stage.browser_urls.size();
    control("POST", "/revoke-tokens");
    EXPECT_TRUE(QTest::qWaitFor([&] { return parts(w).progress->isHidden(); }, 5000));
    EXPECT_EQ(stage.browser_urls.size(), browsers);
    EXPECT_EQ(last_line().rfind("Upload nicht weiter verfolgt: ", 0), 0u) << last_line();
}

}  // namespace
}  // namespace parvelo::testing
