// SPDX-License-Identifier: MIT
// The built program's command line, run as a child without a display: what it prints and its
// exit status.
#include <gtest/gtest.h>
#include <QProcess>
#include <QProcessEnvironment>

#include "test_support/temp_dir.h"

namespace parvelo::testing {
namespace {

struct Outcome {
    int status = -1;
    QString out, err;
};

Outcome run(const QStringList& args, const QString& config_home) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        env.remove(QString::fromLatin1(name));
    }
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_home);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(PARVELO_PROGRAM), args);
    EXPECT_TRUE(p.waitForFinished(30000)) << args.join(' ').toStdString();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

TEST(CommandLine, OptionsAnswerWithoutADisplay) {
    test_support::TempDir dir;
    const QString config_home = QString::fromStdString((dir / "cfg").string());
    const QString folder = config_home + "/parvelo";
    dir.write("a-file", "x");
    const QString version = QStringLiteral("parvelo " PARVELO_VERSION "\n");
    const QString usage = QStringLiteral("Aufruf: parvelo [--user-folder] [--version] [--help]");
    struct Case {
        QStringList args;
        int status;
        QStringList out;  // each must be in standard output
        QString err;      // must be in standard error; empty: nothing there
        QString home = {};
    };
    const Case cases[] = {
        {{"--version"}, 0, {version}, {}},
        {{"-v"}, 0, {version}, {}},
        {{"--user-folder", "--version"}, 0, {version}, {}},
        {{"-platform", "offscreen", "-reverse", "--version"}, 0, {version}, {}},
        {{"--help"},
         0,
         {usage, "Parvelo teilt Fotos", "--user-folder", folder, "config.json", "share_history.db",
          "Umgebungsvariable OneDrive"},
         {}},
        {{"-h"}, 0, {usage}, {}},
        {{"--bogus"}, 2, {}, "parvelo: Unbekannte Option „--bogus“.\n" + usage},
        {{"-x", "--version"}, 2, {}, "parvelo: Unbekannte Option „-x“."},
        {{"Bild.jpg"}, 2, {}, "Unerwartetes Argument „Bild.jpg“"},
        {{"-platform"}, 2, {}, "Option ohne Wert"},
        // A user folder that cannot be made stops the start before any window.
        {{"--user-folder"},
         1,
         {},
         "parvelo: Benutzerordner " + QString::fromStdString((dir / "a-file").string()) +
             "/parvelo kann nicht angelegt werden",
         QString::fromStdString((dir / "a-file").string())},
    };
    for (const Case& c : cases) {
        const std::string what = c.args.join(' ').toStdString();
        const Outcome r = run(c.args, c.home.isEmpty() ? config_home : c.home);
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.err.toStdString();
        for (const QString& text : c.out) {
            EXPECT_TRUE(r.out.contains(text)) << what << ": " << text.toStdString();
        }
        if (c.status != 0) {
            EXPECT_TRUE(r.out.isEmpty()) << what;
        }
        if (c.err.isEmpty()) {
            EXPECT_TRUE(r.err.isEmpty()) << what << ": " << r.err.toStdString();
        } else {
            EXPECT_TRUE(r.err.contains(c.err)) << what << ": " << r.err.toStdString();
        }
    }
    // Answering questions leaves the user's folder alone.
    EXPECT_FALSE(std::filesystem::exists(dir / "cfg"));
}

}  // namespace
}  // namespace parvelo::testing
