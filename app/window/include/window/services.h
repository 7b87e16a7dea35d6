// SPDX-License-Identifier: MIT
#pragma once
// Everything outside that the window touches, one seam each, so that tests can answer the
// dialogs, follow the browser and run the waits on a fake clock.
#include <QStringList>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mail/mail.h"
#include "oauth/token_store.h"

class QAction;
class QMenu;
class QPoint;
class QWidget;

namespace parvelo {

// What the first-run setup dialog was told.
struct SetupAnswer {
    std::string client_id;           // as typed
    std::filesystem::path onedrive;  // empty when none was chosen
};

struct Services {
    // The multi-file open dialog: parent, caption, start folder, filter → chosen files.
    std::function<QStringList(QWidget*, const QString&, const QString&, const QString&)>
        choose_files;
    // The Yes/No question box: parent, title, text → true only for Yes.
    std::function<bool(QWidget*, const QString&, const QString&)> confirm;
    // A question box with several answers: parent, title, text, the answers' button texts (the
    // last one cancels, as Escape and closing the box do) → the index of the answer given.
    std::function<int(QWidget*, const QString&, const QString&, const QStringList&)> choose;
    // Shows a pop-up menu at a screen position and returns the chosen action, or null.
    std::function<QAction*(QMenu&, const QPoint&)> popup_menu;
    // The folder dialog: parent, caption, start folder → the chosen folder, or empty text.
    std::function<QString(QWidget*, const QString&, const QString&)> choose_folder;
    // The first-run setup dialog: parent, the folder that the variable OneDrive names (empty
    // when unset), whether it asks for the client id (false: only the folder, the build names
    // the id) → the answer, or none when cancelled.
    std::function<std::optional<SetupAnswer>(QWidget*, const std::filesystem::path&, bool)> setup;
    // Opens the sign-in page in the web browser.
    std::function<void(const std::string&)> open_browser;

    // The application (client) id that the build names, or empty text: config.json then names it.
    std::string built_in_client_id;

    std::unique_ptr<oauth::TokenStore> token_store;
    std::unique_ptr<mail::UrlOpener> urls;
    std::unique_ptr<mail::MailAutomation> mail_automation;
    std::unique_ptr<mail::ProcessLauncher> launcher;
    // Windows: the default mail program through Simple MAPI; none elsewhere and in tests.
    std::unique_ptr<mail::MailAutomation> default_mail;

    // Clock and sleep of every wait; the real sleep keeps the window painted.
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    // Wall-clock time for folder stamps, expiry and record times.
    std::function<std::chrono::system_clock::time_point()> wall_now;

    static Services real();
};

// Lets paint and other non-input events through for about `d`; input waits for the handler.
void pump_events_for(std::chrono::milliseconds d);
void pump_pending_events();

}  // namespace parvelo
