// SPDX-License-Identifier: MIT
#include "window/services.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <algorithm>
#include <thread>
#include <vector>

#include "window/browser.h"
#include "window/setup_dialog.h"
#include "workflows/settings_file.h"

namespace parvelo {

namespace {

// Binds the program's outside actions to the desktop: real fills a Services object with callables
// for dialogs, menus, browser, clocks and waiting, and with platform objects for mail and tokens.
// Callers go through these members, so a differently filled Services can answer in their place.
// The dialogs run modally and hand back plain values, with an empty or rejecting answer when the
// user cancels. Waiting handles events in short slices instead of blocking the window.
class DesktopUrlOpener : public mail::UrlOpener {
  public:
    bool open_default(const std::string& url) override {
        return QDesktopServices::openUrl(
            QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode));
    }
    void open_in_browser(const std::string& url) override { open_in_web_browser(url); }
};

}  // namespace

// Key presses and mouse clicks are held back, not lost: Qt delivers them at the next event
// processing that admits them.
void pump_pending_events() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Sleeps in slices of at most 20 ms and handles events between them, so 50 ms takes about 20, 20
// and 10. Slow event handlers can make the wait longer than d, and a d of zero still handles
// events once.
void pump_events_for(std::chrono::milliseconds d) {
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + d;
    for (auto now = clock::now(); now < end; now = clock::now()) {
        pump_pending_events();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
    }
    pump_pending_events();
}

Services Services::real() {
    Services s;
    s.choose_files = [](QWidget* parent, const QString& caption, const QString& dir,
                        const QString& filter) {
        return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
    };
    s.choose_folder = [](QWidget* parent, const QString& caption, const QString& dir) {
        return QFileDialog::getExistingDirectory(parent, caption, dir);
    };
    // Copies the chooser as it is now, so choose_folder must be set before this, and replacing it
    // later does not reach the dialog.
    s.setup = [chooser = s.choose_folder](QWidget* parent, const std::filesystem::path& variable,
                                          bool ask_client_id) -> std::optional<SetupAnswer> {
        SetupDialog dialog(variable, chooser, parent, ask_client_id);
        if (dialog.exec() != QDialog::Accepted) {
            return std::nullopt;
        }
        return dialog.answer();
    };
    s.confirm = [](QWidget* parent, const QString& title, const QString& text) {
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    s.choose = [](QWidget* parent, const QString& title, const QString& text,
                  const QStringList& answers) {
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
        std::vector<QAbstractButton*> buttons;
        for (int i = 0; i < answers.size(); ++i) {
            const bool last = i + 1 == answers.size();
            buttons.push_back(box.addButton(
                answers[i], last ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
        }
        // The last answer is the rejecting one, so both Escape and Enter on the freshly opened box
        // pick it.
        if (!buttons.empty()) {
            box.setEscapeButton(buttons.back());
            box.setDefaultButton(qobject_cast<QPushButton*>(buttons.back()));
        }
        box.exec();
        const auto it = std::find(buttons.begin(), buttons.end(), box.clickedButton());
        // Closing without a listed answer counts as the last one: index 2 of three answers, and -1
        // if answers was empty.
        return it == buttons.end() ? static_cast<int>(answers.size()) - 1
                                   : static_cast<int>(it - buttons.begin());
    };
    s.popup_menu = [](QMenu& menu, const QPoint& at) { return menu.exec(at); };
    s.open_browser = [](const std::string& url) {
        QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray::fromStdString(url)));
    };
    s.built_in_client_id = parvelo::built_in_client_id();
    s.token_store = oauth::make_protected_token_store();
    s.urls = std::make_unique<DesktopUrlOpener>();
    s.mail_automation = mail::make_platform_mail_automation();
    s.launcher = mail::make_platform_process_launcher();
    s.default_mail = mail::make_platform_default_mail();
    s.now = [] { return std::chrono::steady_clock::now(); };
    s.sleep = pump_events_for;
    s.wall_now = [] { return std::chrono::system_clock::now(); };
    return s;
}

}  // namespace parvelo
