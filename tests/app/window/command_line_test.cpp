// SPDX-License-Identifier: MIT
// The built program's command line, run as a child without a display: what it prints and its
// exit status.
#include <gtest/gtest.h>
#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <thread>

#include "base/files.h"
#include "base/utf8.h"
#include "test_support/temp_dir.h"

namespace parvelo::testing {
namespace {

struct Outcome {
    int status = -1;
    QString out, err;
};

// Where the user's folder is made, and its name there.
#ifdef _WIN32
const QString HOME_VARIABLE = QStringLiteral("LOCALAPPDATA");
const QString USER_FOLDER = QStringLiteral("\\Parvelo");
#else
const QString HOME_VARIABLE = QStringLiteral("XDG_CONFIG_HOME");
const QString USER_FOLDER = QStringLiteral("/parvelo");
#endif

// The program's environment: no display, no OneDrive, its own settings folder.
void prepare(QProcess& p, const QString& config_home, const QString& working_folder) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "OneDrive"}) {
        env.remove(QString::fromLatin1(name));
    }
    env.insert(HOME_VARIABLE, config_home);
    p.setProcessEnvironment(env);
    if (!working_folder.isEmpty()) {
        p.setWorkingDirectory(working_folder);
    }
}

Outcome run(const QStringList& args, const QString& config_home,
            const QString& working_folder = {}) {
    QProcess p;
    prepare(p, config_home, working_folder);
    p.start(QStringLiteral(PARVELO_PROGRAM), args);
    EXPECT_TRUE(p.waitForFinished(30000)) << args.join(' ').toStdString();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

TEST(CommandLine, OptionsAnswerWithoutADisplay) {
    test_support::TempDir dir;
    const QString config_home = QString::fromStdString((dir / "cfg").string());
    const QString folder = config_home + USER_FOLDER;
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
             USER_FOLDER + " kann nicht angelegt werden",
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

QString qt(const std::filesystem::path& p) {
    return QString::fromStdString(to_utf8(p));
}

// A second Parvelo in a working folder whose lock is taken says so and ends before it touches
// anything there: no history is made, and settings and token stay as they are.
TEST(CommandLine, SecondStartInTheSameFolderSaysSoAndEnds) {
    test_support::TempDir dir;
    const auto work = dir / "work";
    const auto config_home = dir / "cfg";
    struct Case {
        const char* what;
        QStringList args;
        std::filesystem::path folder;  // the folder the program works in
    };
    const Case cases[] = {
        {"current folder", {"-platform", "offscreen"}, work},
        {"user folder",
         {"-platform", "offscreen", "--user-folder"},
         config_home / from_utf8(USER_FOLDER.mid(1).toStdString())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write(c.folder / "config.json", R"({"client_id":"x"})");
        dir.write(c.folder / "token_cache.json", R"({"access_token":"t"})");
        const files::FileLock first(c.folder / "parvelo.lock");  // the running Parvelo's
        ASSERT_TRUE(first.held());
        const auto before = test_support::names_in(c.folder);

        const Outcome r = run(c.args, qt(config_home), qt(work));
        EXPECT_EQ(r.status, 3) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("parvelo: Parvelo läuft bereits für diesen Ordner (" +
                                   qt(std::filesystem::canonical(c.folder)) + ")"))
            << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_EQ(test_support::names_in(c.folder), before);
        EXPECT_EQ(test_support::read_file(c.folder / "config.json"), R"({"client_id":"x"})");
        EXPECT_EQ(test_support::read_file(c.folder / "token_cache.json"),
                  R"({"access_token":"t"})");
    }
}

// Started in its own folder (a double click in the install folder does that), the program works
// in the user folder: a Parvelo running there is the one it meets, and its own folder gets no
// file.
TEST(CommandLine, StartedInItsOwnFolderItWorksInTheUserFolder) {
    test_support::TempDir dir;
    const auto config_home = dir / "cfg";
    const auto user_folder = config_home / from_utf8(USER_FOLDER.mid(1).toStdString());
    dir.write(user_folder / "config.json", R"({"client_id":"x"})");
    const files::FileLock running(user_folder / "parvelo.lock");
    ASSERT_TRUE(running.held());
    const std::filesystem::path own_folder = std::filesystem::path(PARVELO_PROGRAM).parent_path();
    const auto before = test_support::names_in(own_folder);

    const Outcome r = run({"-platform", "offscreen"}, qt(config_home), qt(own_folder));
    EXPECT_EQ(r.status, 3) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Parvelo läuft bereits für diesen Ordner (" +
                               qt(std::filesystem::canonical(user_folder)) + ")"))
        << r.err.toStdString();
    EXPECT_EQ(test_support::names_in(own_folder), before);
}

// The lock dies with its process: after a kill, the next start gets past it.
TEST(CommandLine, AKilledParveloLeavesNoLockBehind) {
    test_support::TempDir dir;
    const auto work = dir / "work";
    std::filesystem::create_directories(work);
    const QString config_home = qt(dir / "cfg");
    const auto start = [&](QProcess& p) {
        prepare(p, config_home, qt(work));
        // Without config.json it waits in the setup dialog, holding the folder.
        p.start(QStringLiteral(PARVELO_PROGRAM), {"-platform", "offscreen"});
        return p.waitForStarted(10000);
    };
    const auto locked_by_program = [&] {
        for (int i = 0; i < 200; ++i) {
            if (!files::FileLock(work / "parvelo.lock").held()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };

    QProcess first;
    ASSERT_TRUE(start(first));
    ASSERT_TRUE(locked_by_program()) << "the running program holds no lock";
    first.kill();
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_TRUE(std::filesystem::exists(work / "parvelo.lock"));

    QProcess next;
    ASSERT_TRUE(start(next));
    EXPECT_TRUE(locked_by_program());
    EXPECT_FALSE(next.waitForFinished(1000)) << next.readAllStandardError().toStdString();
    next.kill();
    next.waitForFinished(10000);
}

}  // namespace
}  // namespace parvelo::testing
