// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QDirIterator>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/files.h"
#include "base/instance.h"
#include "base/utf8.h"
#include "imaging/imaging.h"
#include "terminal.h"
#include "window/command_line.h"
#include "window/main_window.h"
#include "window/user_folder.h"

namespace {

using parvelo::print;

// The theme's icon where the desktop has one installed, else the sizes built into the program.
QIcon program_icon() {
    QIcon built_in;
    QDirIterator it(QStringLiteral(":/icons"), {QStringLiteral("*.png")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        built_in.addFile(it.next());
    }
    return QIcon::fromTheme(QStringLiteral("org.parvelo.Parvelo"), built_in);
}

// The platforms without a screen, on which a message box would wait for a click that never comes.
bool has_screen() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// Tells the user why this start ends before any window: on standard error, and in a message box
// where a screen is, since a start from the menu or on Windows has no terminal.
void say_why_it_ends(int& argc, char** argv, const QString& text) {
    print(stderr, QStringLiteral("parvelo: ") + text + QLatin1Char('\n'));
    if (!parvelo::may_show_windows()) {
        return;
    }
    QApplication app(argc, argv);
    if (has_screen()) {
        QMessageBox::warning(nullptr, QStringLiteral("Parvelo"), text);
    }
}

// Brings the window to the front for a later start, and with it a dialog that it shows (the
// setup, a question): the user sees the running Parvelo instead of a second one.
void bring_to_front(QWidget* window) {
    for (QWidget* widget : {window, QApplication::activeModalWidget()}) {
        if (widget == nullptr) {
            continue;
        }
        widget->setWindowState((widget->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        widget->show();
        widget->raise();
        widget->activateWindow();
    }
}

// Why the working folder is no place for the settings and the history: the program's own folder
// (a double click in its install folder starts it there), or one that takes no new file. None
// when it will do.
std::optional<QString> unfit_working_folder() {
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    const std::filesystem::path program = parvelo::files::running_program();
    if (!ec && !program.empty() && std::filesystem::equivalent(here, program.parent_path(), ec)) {
        return QStringLiteral("der Ordner des Programms");
    }
    if (!ec && !parvelo::files::can_create_files_in(here)) {
        return QStringLiteral("nicht beschreibbar");
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char* argv[]) {
    QStringList args;
    for (int i = 0; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
    }
    const parvelo::CommandLine command_line = parvelo::parse_command_line(args);
    switch (command_line.action) {
        case parvelo::CommandLine::Action::Help:
            print(stdout, parvelo::help_text());
            return 0;
        case parvelo::CommandLine::Action::Version:
            print(stdout, parvelo::version_text());
            return 0;
        case parvelo::CommandLine::Action::Error:
            print(stderr, QStringLiteral("parvelo: ") + command_line.error + QLatin1Char('\n') +
                              parvelo::usage_hint() +
                              QStringLiteral("Mehr dazu: parvelo --help\n"));
            return 2;
        case parvelo::CommandLine::Action::Run:
            break;
    }
    // Started in its install folder (or a folder it cannot write), Parvelo works where
    // --user-folder puts it, and says so once in the activity log.
    QString moved_to_user_folder;
    bool in_user_folder = command_line.user_folder;
    if (!in_user_folder) {
        if (const auto why = unfit_working_folder()) {
            std::error_code ec;
            moved_to_user_folder =
                QStringLiteral(
                    "Arbeitsordner %1 ist %2: Einstellungen und Verlauf liegen in %3 "
                    "(wie mit --user-folder).")
                    .arg(QString::fromStdString(
                             parvelo::native_text(std::filesystem::current_path(ec))),
                         *why,
                         QString::fromStdString(
                             parvelo::native_text(parvelo::user_folder_location())));
            in_user_folder = true;
        }
    }
    if (in_user_folder) {
        // Before anything reads a file: settings, history and the plain token file live there.
        try {
            parvelo::enter_user_folder();
        } catch (const std::exception& e) {
            say_why_it_ends(argc, argv, QString::fromStdString(e.what()));
            return 1;
        }
    }

    // Before the window, which opens the history, sweeps the share area and signs in: one
    // Parvelo per user, whichever folder it was started in.
    parvelo::instance::Claimed instance =
        parvelo::instance::claim(parvelo::instance::channel_name(parvelo::user_folder_location()));
    using Outcome = parvelo::instance::Claimed::Outcome;
    switch (instance.outcome) {
        case Outcome::handed_over:
            print(stdout, QStringLiteral("Parvelo läuft bereits; sein Fenster ist jetzt vorn.\n"));
            return 0;
        case Outcome::unanswered:
            say_why_it_ends(argc, argv,
                            QStringLiteral("Parvelo läuft bereits, zeigt sein Fenster aber nicht "
                                           "(%1). Bitte das offene Parvelo-Fenster verwenden oder "
                                           "beenden.")
                                .arg(QString::fromStdString(instance.problem)));
            return 3;
        case Outcome::first:
        case Outcome::unguarded:
            break;
    }

    parvelo::imaging::startup(argc > 0 ? argv[0] : nullptr);
    int status = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationVersion(QStringLiteral(PARVELO_VERSION));
        QGuiApplication::setDesktopFileName(QStringLiteral("org.parvelo.Parvelo"));
        QApplication::setWindowIcon(program_icon());
        // The window speaks German; so should Qt's own dialogs (file dialog, Ja/Nein).
        QTranslator qt_german;
        if (qt_german.load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QApplication::installTranslator(&qt_german);
        }
        // Later starts ask from the setup dialog on, which comes before the window.
        QPointer<QWidget> front;
        QTimer asked;
        if (instance.channel) {
            QObject::connect(&asked, &QTimer::timeout, [&] {
                if (instance.channel->asked()) {
                    bring_to_front(front);
                }
            });
            asked.start(200);
        }
        parvelo::Main window;
        front = &window;
        if (!moved_to_user_folder.isEmpty()) {
            window.log(moved_to_user_folder.toStdString());
        }
        const bool sole = instance.outcome == Outcome::first;
        if (!sole) {
            window.log(
                "Parvelo kann nicht prüfen, ob es schon läuft: ein zweiter Start wird nicht "
                "bemerkt, und unvollständige Dateien früherer Exporte bleiben liegen (" +
                instance.problem + ")");
        }
        window.show();
        // The start-up's sign-in and cleanup run once the window is up, inside the event loop.
        QTimer::singleShot(0, &window, [&window, sole] { window.start(sole); });
        status = QApplication::exec();
    }
    parvelo::imaging::shutdown();
    return status;
}
