// SPDX-License-Identifier: MIT
#include "window/command_line.h"

#include <QCommandLineParser>

#include "window/user_folder.h"

namespace parvelo {

namespace {

// QGuiApplication's and QApplication's own options, taken from the argument list by the
// application object; the parser only has to know them to let them through.
const char* const QT_VALUE_OPTIONS[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",     "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "style",         "stylesheet", "session",
    "display",     "geometry",           "title",         "name",       "qmljsdebugger"};
// These stand alone on the command line; listed above instead, one would swallow the argument
// after it as its value.
const char* const QT_FLAG_OPTIONS[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

}  // namespace

// Prints nothing and does not exit: the outcome is all in the returned CommandLine. The first
// element of args must be the program name, which the parser skips. A faulty line is an error even
// when it also asks for help.
CommandLine parse_command_line(const QStringList& args) {
    QCommandLineParser parser;
    // "-platform" is one option, as Qt reads it, not eight single letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption user_folder(QStringLiteral("user-folder"));
    parser.addOptions({help, version, user_folder});
    for (const char* name : QT_VALUE_OPTIONS) {
        // The third argument, a value name, is what makes the parser expect a value. Without it,
        // the "fusion" of "-style fusion" would count as a positional argument and be refused
        // below.
        QCommandLineOption o(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(o);
    }
    for (const char* name : QT_FLAG_OPTIONS) {
        QCommandLineOption o(QString::fromLatin1(name));
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(o);
    }

    CommandLine result;
    // Fills the shared result and returns a copy, so each check can leave with a single return.
    const auto fail = [&result](const QString& message) {
        result.action = CommandLine::Action::Error;
        result.error = message;
        return result;
    };
    // Unlike process(), parse() reports a fault by its return value and leaves the message and the
    // exit to the caller.
    if (!parser.parse(args)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            // Only the first unknown name is reported: "x" appears as "-x", "foo" as "--foo", even
            // if typed with one dash. Both values go into a single arg() call, so a "%2" inside
            // the name is not replaced in turn.
            const QString name = unknown.first();
            return fail(
                QStringLiteral("Unbekannte Option „%1%2“.")
                    .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name));
        }
        // The only other fault: an option that needs a value was given none.
        return fail(QStringLiteral("Option ohne Wert (%1).").arg(parser.errorText()));
    }
    if (!parser.positionalArguments().isEmpty()) {
        return fail(QStringLiteral("Unerwartetes Argument „%1“: Parvelo nimmt keine Dateien an.")
                        .arg(parser.positionalArguments().first()));
    }
    // Help wins when both are given; with neither, the action keeps its initial value.
    if (parser.isSet(help)) {
        result.action = CommandLine::Action::Help;
    } else if (parser.isSet(version)) {
        result.action = CommandLine::Action::Version;
    }
    result.user_folder = parser.isSet(user_folder);
    return result;
}

QString version_text() {
    // The pieces are joined at compile time, so PARVELO_VERSION must expand to a plain string
    // literal.
    return QStringLiteral("parvelo " PARVELO_VERSION "\n");
}

QString usage_hint() {
    return QStringLiteral("Aufruf: parvelo [--user-folder] [--version] [--help]\n");
}

QString help_text() {
    // Going through UTF-16 keeps umlauts in the path intact, whatever the narrow code page on
    // Windows.
    const QString folder = QString::fromStdU16String(user_folder_location().u16string());
    // The arg() call applies to the raw text alone, before the hint is prepended. "%LOCALAPPDATA%"
    // survives it, because a place marker needs a digit. The newline that opens the raw text
    // leaves a blank line after the hint.
    return usage_hint() + QStringLiteral(R"(
Parvelo teilt Fotos aus dem lokalen OneDrive-Ordner: Es legt unter Bilder/Share einen
Freigabeordner mit Vorschaubildern an, wartet, bis der OneDrive-Client ihn hochgeladen hat,
und legt einen anonymen Link an (nur lesen oder bearbeiten, ohne Ablauf, 7 oder 30 Tage).
Der Link kommt in die Zwischenablage und in die Liste der Freigaben.

Optionen:
  --user-folder   im eigenen Ordner des Benutzers arbeiten statt im aktuellen Ordner:
                  %1
                  (wird angelegt, wenn er fehlt, nur für Sie lesbar)
  -v, --version   die Version zeigen
  -h, --help      diese Hilfe zeigen

Dateien, im aktuellen Ordner oder mit --user-folder im Benutzerordner:
  config.json         Einstellungen: client_id, scopes, onedrive (OneDrive-Ordner);
                      fehlt sie, fragt Parvelo beim Start danach
  share_history.db    die Liste der Freigaben
  token_cache.json    ein älteres Anmelde-Token im Klartext: gelesen, solange der
                      Schlüsselbund leer ist, danach gelöscht
Parvelo läuft einmal je Benutzer: ein zweiter Start, aus welchem Ordner auch immer,
holt das offene Fenster nach vorn und endet.
Das Anmelde-Token liegt im Schlüsselbund des Benutzers (Secret Service, unter Windows
verschlüsselt im Ordner %LOCALAPPDATA%\Parvelo).

Den OneDrive-Ordner nennt die Umgebungsvariable OneDrive (der OneDrive-Client unter
Windows setzt sie); ist sie nicht gesetzt, gilt „onedrive“ aus config.json.
)")
                              .arg(folder);
}

}  // namespace parvelo
