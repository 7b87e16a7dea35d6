// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QDirIterator>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <exception>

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
    if (command_line.user_folder) {
        // Before anything reads a file: settings, history and the plain token file live there.
        try {
            parvelo::enter_user_folder();
        } catch (const std::exception& e) {
            print(stderr, QStringLiteral("parvelo: ") + QString::fromStdString(e.what()) +
                              QLatin1Char('\n'));
            return 1;
        }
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
        parvelo::Main window;
        window.show();
        // The start-up's sign-in and cleanup run once the window is up, inside the event loop.
        QTimer::singleShot(0, &window, [&window] { window.start(); });
        status = QApplication::exec();
    }
    parvelo::imaging::shutdown();
    return status;
}
