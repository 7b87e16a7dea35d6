// SPDX-License-Identifier: MIT
// The built program's command line, run as a child without a display: what it prints and its
// exit status.
#include <gtest/gtest.h>
#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <thread>

#include "base/instance.h"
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
        // A user folder that cannot be made stops the start before the window (offscreen, the
        // message box that says so where a screen is would wait for a click).
        {{"-platform", "offscreen", "--user-folder"},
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

// The channel of the user whose settings folder the children are given.
std::string channel_of(const std::filesystem::path& config_home) {
    return instance::channel_name(config_home / from_utf8(USER_FOLDER.mid(1).toStdString()));
}

bool asked_within_seconds(instance::Channel& channel) {
    for (int i = 0; i < 100; ++i) {
        if (channel.asked()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A second start, from another folder or from the user folder, finds the running Parvelo of its
// user, asks it for its window and ends before it touches anything: no history is made, and
// settings and token stay as they are.
TEST(CommandLine, SecondStartFromAnyFolderHandsOverToTheFirstAndEnds) {
    test_support::TempDir dir;
    const auto first_folder = dir / "erster";
    const auto elsewhere = dir / "anderswo";
    const auto config_home = dir / "cfg";
    const auto user_folder = config_home / from_utf8(USER_FOLDER.mid(1).toStdString());
    dir.write(first_folder / "config.json", R"({"client_id":"x"})");
    instance::Claimed first = instance::claim(channel_of(config_home));  // the running Parvelo
    ASSERT_TRUE(first.channel) << first.problem;
    struct Case {
        const char* what;
        QStringList args;
        std::filesystem::path folder;  // the folder the program would work in
    };
    const Case cases[] = {
        {"another folder", {"-platform", "offscreen"}, elsewhere},
        {"user folder", {"-platform", "offscreen", "--user-folder"}, user_folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write(c.folder / "config.json", R"({"client_id":"x"})");
        dir.write(c.folder / "token_cache.json", R"({"access_token":"t"})");
        const auto before = test_support::names_in(c.folder);

        const Outcome r = run(c.args, qt(config_home), qt(elsewhere));
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, "Parvelo läuft bereits; sein Fenster ist jetzt vorn.\n");
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        EXPECT_TRUE(asked_within_seconds(*first.channel));
        EXPECT_EQ(test_support::names_in(c.folder), before);
        EXPECT_EQ(test_support::read_file(c.folder / "token_cache.json"),
                  R"({"access_token":"t"})");
    }
}

// Started in its own folder (a double click in the install folder does that), the program keeps
// its files in the user folder, as with --user-folder: the history is opened there, and its own
// folder gets nothing.
TEST(CommandLine, StartedInItsOwnFolderItWorksInTheUserFolder) {
    test_support::TempDir dir;
    const auto config_home = dir / "cfg";
    const auto user_folder = config_home / from_utf8(USER_FOLDER.mid(1).toStdString());
    dir.write(user_folder / "config.json",
              R"({"client_id":"3f2504e0-4f89-41d3-9a0c-0305e82c3301"})");
    const std::filesystem::path own_folder = std::filesystem::path(PARVELO_PROGRAM).parent_path();
    const auto before = test_support::names_in(own_folder);

    QProcess p;
    prepare(p, qt(config_home), qt(own_folder));
    QProcessEnvironment env = p.processEnvironment();
    env.insert(QStringLiteral("BROWSER"), QStringLiteral("true"));  // its sign-in opens nothing
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(PARVELO_PROGRAM), {"-platform", "offscreen"});
    ASSERT_TRUE(p.waitForStarted(10000));
    bool opened = false;
    for (int i = 0;
         i < 300 && !(opened = std::filesystem::exists(user_folder / "share_history.db")); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    p.kill();
    p.waitForFinished(10000);
    EXPECT_TRUE(opened) << p.readAllStandardError().toStdString();
    EXPECT_EQ(test_support::names_in(own_folder), before);
}

// The real program holds the channel from its start to its end, a kill included: a second start
// hands over to it, and after the kill the next start is the one.
TEST(CommandLine, TheRunningProgramHoldsTheChannelUntilItEndsInWhateverWay) {
    test_support::TempDir dir;
    const auto work = dir / "work";
    const auto elsewhere = dir / "anderswo";
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(elsewhere);
    const QString config_home = qt(dir / "cfg");
    const std::string channel = channel_of(dir / "cfg");
    const auto start = [&](QProcess& p, const std::filesystem::path& folder) {
        prepare(p, config_home, qt(folder));
        // Without config.json it waits in the setup dialog, holding the channel.
        p.start(QStringLiteral(PARVELO_PROGRAM), {"-platform", "offscreen"});
        return p.waitForStarted(10000);
    };
    const auto listening = [&] {
        for (int i = 0; i < 200; ++i) {
            if (instance::ask(channel)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };

    QProcess first;
    ASSERT_TRUE(start(first, work));
    ASSERT_TRUE(listening()) << "the running program holds no channel";
    const Outcome second = run({"-platform", "offscreen"}, config_home, qt(elsewhere));
    EXPECT_EQ(second.status, 0) << second.err.toStdString();
    EXPECT_TRUE(test_support::names_in(elsewhere).empty());
    EXPECT_FALSE(first.waitForFinished(500)) << "the first one ended";
    first.kill();
    ASSERT_TRUE(first.waitForFinished(10000));

    QProcess next;
    ASSERT_TRUE(start(next, elsewhere));
    EXPECT_TRUE(listening());
    EXPECT_FALSE(next.waitForFinished(1000)) << next.readAllStandardError().toStdString();
    next.kill();
    next.waitForFinished(10000);
}

}  // namespace
}  // namespace parvelo::testing
