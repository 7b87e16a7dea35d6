#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "imaging.h"
#include "main_window.h"

int main(int argc, char* argv[]) {
    parvelo::imaging::startup(argc > 0 ? argv[0] : nullptr);
    int status = 0;
    {
        QApplication app(argc, argv);
        // The window speaks German; so should Qt's own dialogs (file dialog, Ja/Nein).
        QTranslator qt_german;
        if (qt_german.load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QApplication::installTranslator(&qt_german);
        }
        parvelo::Main window;
        window.show();
        status = QApplication::exec();
    }
    parvelo::imaging::shutdown();
    return status;
}
