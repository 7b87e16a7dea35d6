// SPDX-License-Identifier: MIT
// The first-run setup, the OneDrive folder from config.json and its chooser, and the per-user
// folder, each through the window's seams.
#include <sys/stat.h>

#include <QDir>

#include <nlohmann/json.hpp>
#include <sstream>

#include "window/setup_dialog.h"
#include "window/user_folder.h"
#include "window_test/window_fixture.h"

namespace fs = std::filesystem;

namespace parvelo::testing {
namespace {

// Has the 8-4-4-4-12 groups of hexadecimal digits that the dialog asks for, so it passes as an id
// wherever a test needs a valid one.
constexpr const char* GUID = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";

// Takes the bytes as they are, so that a file can be compared exactly. A file that cannot be
// opened gives an empty string and no failure here; the caller's comparison or JSON parse fails
// instead.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky: a
    // regular file's 0100600 comes back as 0600. A folder with one of the special bits set would
    // therefore not equal a plain 0700.
    return st.st_mode & 07777;
}

std::string label(Main& w) {
    return parts(w).lbl_onedrive->text().toStdString();
}

// The tests work through stage: setup_answer is what the setup dialog returns, with nullopt for a
// cancel, and setups collects the folder each dialog was given. open() then runs a whole start,
// whose results are read from the widgets, the log lines and config.json in the work folder.
class SetupTest : public WindowTest {
  protected:
    // The sign-in after the setup stops at the token store: no browser, no network.
    void SetUp() override {
        WindowTest::SetUp();
        // This text comes back in brackets in the cleanup warning. A test that finds it there
        // knows that sign-in got past reading config.json; with no such file the warning names
        // config.json instead.
        stage.token_store_error = "Schlüsselbund gesperrt";
    }
    fs::path config() const { return work / "config.json"; }
    // Parses the file anew on each call, so it shows what is on disk at that moment. A missing
    // file reads as empty text, on which parse throws and the test fails.
    nlohmann::json members() const { return nlohmann::json::parse(read(config())); }
};

TEST_F(SetupTest, AnsweredDialogWritesAPrivateFileAndTheStartGoesOn) {
    fs::create_directories(root);
    // The id has a space on either side and the file is expected to hold it without them, so this
    // also checks that saving trims it.
    stage.setup_answer = SetupAnswer{std::string(" ") + GUID + " ", root};
    Main& w = open();

    ASSERT_EQ(stage.setups.size(), 1u);
    EXPECT_TRUE(stage.setups[0].empty());  // the variable is unset
    ASSERT_TRUE(fs::exists(config()));
    EXPECT_EQ(mode_of(config()), 0600u);
    // Comparing parsed JSON ignores the order of members and the white space, but not the order
    // within scopes. The path is pasted into the JSON text unescaped, which works as long as it
    // has no quote or backslash.
    EXPECT_EQ(members(), nlohmann::json::parse(R"({"client_id": ")" + std::string(GUID) +
                                               R"(", "scopes": ["Files.ReadWrite",
                                               "offline_access"], "onedrive": ")" +
                                               root.string() + "\"}"));
    // The chosen folder is the root at once, and sign-in reads the new file.
    EXPECT_EQ(label(w), "OneDrive: " + root.string());
    EXPECT_TRUE(parts(w).btn_pick->isEnabled());
    // The test made only the root itself; the two folders below it come from the start.
    EXPECT_TRUE(fs::is_directory(root / "Bilder" / "Share"));
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               "Einrichtung gespeichert: " + config().string(),
                               "Warnung: Konnte Cleanup nicht durchführen (Schlüsselbund gesperrt)",
                           }));
}

TEST_F(SetupTest, CancelOrABadIdWritesNothing) {
    const std::string warning =
        "Warnung: Konnte Cleanup nicht durchführen (config.json kann "
        "nicht gelesen werden (Datei fehlt oder ist nicht lesbar).)";
    const std::string missing = "Kein OneDrive-Ordner gefunden. OneDrive-Client prüfen.";
    struct Case {
        std::optional<SetupAnswer> answer;
        std::vector<std::string> lines;
    };
    // The second id lacks its last group of twelve digits. The refusal drops the whole answer,
    // folder included, so the log goes on with the same two lines as after a cancel.
    const Case cases[] = {
        {std::nullopt, {missing, warning}},
        {SetupAnswer{"0a1b2c3d-4e5f-6789-abcd", root},
         {"Einrichtung nicht gespeichert: „0a1b2c3d-4e5f-6789-abcd“ ist keine Anwendungs-ID "
          "(erwartet: 8-4-4-4-12 Hexadezimalziffern).",
          missing, warning}},
    };
    for (const Case& c : cases) {
        stage.setup_answer = c.answer;
        open();
        EXPECT_EQ(stage.setups.size(), 1u);
        EXPECT_FALSE(fs::exists(config()));
        EXPECT_EQ(log_lines(), c.lines);
        // Emptied so that the size of 1 expected above counts the dialogs of one case, not of all
        // so far.
        stage.setups.clear();
    }
}

TEST_F(SetupTest, ABrokenFileIsNeitherAskedAboutNorOverwritten) {
    // The text ends after a comma with no closing brace, so it is no valid JSON although an id can
    // be seen in it.
    const std::string broken = "{\"client_id\": \"" + std::string(GUID) + "\",\n";
    write(config(), broken);
    fs::create_directories(tmp / "B");
    stage.setup_answer = SetupAnswer{GUID, tmp / "B"};
    stage.folder_choices = {QString::fromStdString((tmp / "B").string())};
    Main& w = open();
    EXPECT_TRUE(stage.setups.empty());

    // Clears the lines of the start, so that the single line expected below is the chooser's.
    parts(w).out->clear();
    w.choose_onedrive_folder();
    EXPECT_EQ(read(config()), broken);
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the line begins with this text. What follows the bracket, the reason the file could not be
    // parsed, is left open.
    EXPECT_EQ(lines[0].rfind("OneDrive-Ordner " + (tmp / "B").string() +
                                 " gilt bis zum Beenden, gespeichert wird er nicht: config.json "
                                 "ist beschädigt und bleibt, wie sie ist (",
                             0),
              0u)
        << lines[0];
    EXPECT_TRUE(parts(w).btn_create->isEnabled());  // for this run all the same
}

TEST_F(SetupTest, AFileWithoutClientIdIsCompletedAndKeepsItsMembers) {
    write(config(), R"({"graph_url": "http://127.0.0.1:9/v1.0", "scopes": ["X"]})");
    fs::create_directories(root);
    set_root(root);
    // An answer without a folder: the variable already names it. That is why the members expected
    // below have no "onedrive".
    stage.setup_answer = SetupAnswer{GUID, {}};
    open();
    ASSERT_EQ(stage.setups.size(), 1u);
    EXPECT_EQ(stage.setups[0], root);  // told, so that it shows the variable's folder
    // graph_url stays as it was, while scopes is not merged but replaced: ["X"] gives way to the
    // two that sign-in needs.
    EXPECT_EQ(members(), nlohmann::json::parse(R"({"graph_url": "http://127.0.0.1:9/v1.0",
        "scopes": ["Files.ReadWrite", "offline_access"], "client_id": ")" +
                                               std::string(GUID) + "\"}"));
    EXPECT_EQ(mode_of(config()), 0600u);
}

// With the build's id no client_id is asked or written: the dialog comes only while no folder is
// known, and sign-in takes the built-in id, while one in config.json still wins.
TEST_F(SetupTest, ABuiltInIdAsksOnlyForAnUnknownFolder) {
    stage.built_in_client_id = GUID;
    const std::string signed_in_needs_keyring =
        "Warnung: Konnte Cleanup nicht durchführen (Schlüsselbund gesperrt)";

    // No file, no variable: the folder alone is asked, and only it and the scopes are written.
    fs::create_directories(root);
    stage.setup_answer = SetupAnswer{"", root};
    Main& w = open();
    // Holds one entry per dialog, true if it asked for the id. It is not cleared in this test, so
    // a size still at 1 after later starts means that no further dialog came.
    ASSERT_EQ(stage.setups_asking_id, std::vector<bool>{false});
    EXPECT_EQ(members(), nlohmann::json::parse(R"({"scopes": ["Files.ReadWrite",
        "offline_access"], "onedrive": ")" + root.string() +
                                               "\"}"));
    EXPECT_EQ(label(w), "OneDrive: " + root.string());
    // The sign-in got past config.json to the token store.
    EXPECT_EQ(log_lines().back(), signed_in_needs_keyring);

    // The folder is known now (from the file, or from the variable): no dialog at all.
    window.reset();
    open();
    EXPECT_EQ(stage.setups_asking_id.size(), 1u);
    // With the file gone the variable alone can make the folder known. The start must then leave
    // the file missing, as there is nothing to store.
    fs::remove(config());
    set_root(root);
    window.reset();
    open();
    EXPECT_EQ(stage.setups_asking_id.size(), 1u);
    EXPECT_FALSE(fs::exists(config()));
    EXPECT_EQ(log_lines(), std::vector<std::string>{signed_in_needs_keyring});

    // Without a built-in id the same start asks for the id, as before.
    stage.built_in_client_id.clear();
    // No answer means a cancelled dialog; here it only matters that the dialog came and asked for
    // the id, the second entry below.
    stage.setup_answer.reset();
    window.reset();
    open();
    EXPECT_EQ(stage.setups_asking_id, (std::vector<bool>{false, true}));
}

// Root cases: config.json without client_id (sign-in fails, the folder counts all the same).
TEST_F(WindowTest, RootFromTheVariableOrTheSetting) {
    const fs::path a = tmp / "A", b = tmp / "B", gone = tmp / "gone";
    fs::create_directories(a);
    fs::create_directories(b);
    struct Case {
        const char* name;
        std::optional<fs::path> variable;
        fs::path setting;
        std::string shown;
        bool present;
        bool chooser;
    };
    // A variable that is set wins even if its folder is missing, and then no chooser is offered,
    // since a stored folder would not count against it. An empty variable is treated like an unset
    // one: the last case shows the chooser.
    const Case cases[] = {
        {"setting", std::nullopt, b, b.string(), true, false},
        {"variable wins", a, b, a.string(), true, false},
        {"missing variable wins", gone, b, gone.string(), false, false},
        {"vanished setting", std::nullopt, gone, gone.string(), false, true},
        {"empty variable, no setting", fs::path(), fs::path(), "nicht gefunden", false, true},
    };
    for (const Case& c : cases) {
        write(work / "config.json", nlohmann::json{{"onedrive", c.setting.string()}}.dump());
        if (c.variable) {
            set_root(*c.variable);
        } else {
            // An earlier case may have left the variable set: "vanished setting" comes right after
            // two that set it.
            qunsetenv("OneDrive");
        }
        Main& w = open();
        EXPECT_EQ(label(w), "OneDrive: " + c.shown) << c.name;
        EXPECT_EQ(parts(w).btn_pick->isEnabled(), c.present) << c.name;
        EXPECT_EQ(parts(w).btn_create->isEnabled(), c.present) << c.name;
        EXPECT_EQ(!parts(w).btn_choose_onedrive->isHidden(), c.chooser) << c.name;
        // Compares two truths, so a present folder must also keep this message from being the
        // first line. front() needs at least one line; without a client_id the failing sign-in
        // writes one in each case.
        EXPECT_EQ(log_lines().front() == "Kein OneDrive-Ordner gefunden. OneDrive-Client prüfen.",
                  !c.present)
            << c.name;
        // The start makes Bilder/Share below the root, but must not bring a missing root into
        // being along the way.
        EXPECT_FALSE(fs::exists(gone)) << c.name;
        window.reset();
    }
    // Only the first case had this folder as its root, so the sub-folders stem from that start.
    EXPECT_TRUE(fs::is_directory(b / "Bilder" / "Share"));
}

TEST_F(WindowTest, ChosenFolderIsStoredAndTakesEffectAtOnce) {
    const fs::path chosen = tmp / "Mein OneDrive";
    fs::create_directories(chosen);
    struct Case {
        const char* name;
        std::optional<std::string> before;  // config.json before; none: no file
        std::string after;                  // its members afterwards, as JSON
    };
    const Case cases[] = {
        {"no file", std::nullopt, R"({"onedrive": ")" + chosen.string() + "\"}"},
        {"other members kept", R"({"scopes": ["A"], "onedrive": "/weg", "z": 1})",
         R"({"scopes": ["A"], "onedrive": ")" + chosen.string() + R"(", "z": 1})"},
    };
    for (const Case& c : cases) {
        // Clears away what the case before stored, so that a case without a file really starts
        // with none.
        fs::remove(work / "config.json");
        if (c.before) {
            write(work / "config.json", *c.before);
        }
        Main& w = open();
        ASSERT_FALSE(parts(w).btn_choose_onedrive->isHidden()) << c.name;
        parts(w).out->clear();

        stage.folder_choices = {};
        w.choose_onedrive_folder();  // cancelled
        EXPECT_TRUE(log_lines().empty()) << c.name;

        // This folder is not created anywhere in the test, so the choice is refused and the
        // buttons stay disabled.
        stage.folder_choices = {QString::fromStdString((tmp / "weg").string())};
        w.choose_onedrive_folder();
        EXPECT_EQ(log_lines(), std::vector<std::string>{"OneDrive-Ordner nicht gefunden: " +
                                                        (tmp / "weg").string()})
            << c.name;
        EXPECT_FALSE(parts(w).btn_pick->isEnabled()) << c.name;
        parts(w).out->clear();

        stage.folder_choices = {QString::fromStdString(chosen.string())};
        w.choose_onedrive_folder();
        EXPECT_EQ(log_lines(),
                  std::vector<std::string>{"OneDrive-Ordner gespeichert: " + chosen.string()})
            << c.name;
        const std::string text = read(work / "config.json");
        // ordered_json compares members in their order too, unlike json. In the second case
        // "onedrive" must therefore be changed in place, between scopes and z; removed and
        // appended after z it would fail.
        EXPECT_EQ(nlohmann::ordered_json::parse(text), nlohmann::ordered_json::parse(c.after))
            << c.name;
        EXPECT_EQ(mode_of(work / "config.json"), 0600u) << c.name;
        EXPECT_EQ(label(w), "OneDrive: " + chosen.string()) << c.name;
        EXPECT_TRUE(parts(w).btn_pick->isEnabled()) << c.name;
        EXPECT_TRUE(parts(w).btn_create->isEnabled()) << c.name;
        EXPECT_TRUE(parts(w).btn_choose_onedrive->isHidden()) << c.name;
        EXPECT_TRUE(fs::is_directory(chosen / "Bilder" / "Share")) << c.name;
        EXPECT_EQ(w.onedrive_folder(), chosen) << c.name;
        window.reset();
    }
}

// Sets a variable for one test and puts the old value back.
class EnvVar {
  public:
    // The initializer list saves the old value before the body changes it. qgetenv gives an empty
    // array both for an unset and for an empty variable, hence the separate question whether it is
    // set. A value of nullopt unsets the variable for the test.
    EnvVar(const char* name, const std::optional<std::string>& value)
        : name_(name),
          old_(qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                               : std::nullopt) {
        if (value) {
            qputenv(name, QByteArray::fromStdString(*value));
        } else {
            qunsetenv(name);
        }
    }
    ~EnvVar() {
        if (old_) {
            qputenv(name_, *old_);
        } else {
            qunsetenv(name_);
        }
    }
    // A copy would put the old value back a second time, at the end of its own life, possibly over
    // a value set since.
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

  private:
    // Only the pointer is kept, so the name must outlive the object; the string literals passed
    // here do.
    const char* name_;
    std::optional<QByteArray> old_;
};

TEST_F(SetupTest, UserFolderIsMadePrivateAndHoldsSettingsAndHistory) {
    struct Case {
        const char* name;
        std::optional<std::string> xdg_config_home;
        fs::path folder;
    };
    // The third value is a relative path, so the folder falls back to the one below HOME, just as
    // with no value at all.
    const Case cases[] = {
        {"XDG_CONFIG_HOME", (tmp / "cfg").string(), tmp / "cfg" / "parvelo"},
        {"default", std::nullopt, tmp / "home" / ".config" / "parvelo"},
        {"relative XDG_CONFIG_HOME is ignored", "cfg", tmp / "home" / ".config" / "parvelo"},
    };
    for (const Case& c : cases) {
        // Both variables are set anew in each round and put back at its end, after the working
        // folder has been restored.
        EnvVar home("HOME", (tmp / "home").string());
        EnvVar xdg("XDG_CONFIG_HOME", c.xdg_config_home);
        EXPECT_EQ(user_folder_location(), c.folder) << c.name;
        enter_user_folder();
        EXPECT_EQ(fs::current_path(), c.folder) << c.name;
        EXPECT_EQ(mode_of(c.folder), 0700u) << c.name;

        stage.setup_answer = SetupAnswer{GUID, {}};
        open();
        EXPECT_EQ(mode_of(c.folder / "config.json"), 0600u) << c.name;
        EXPECT_TRUE(fs::exists(c.folder / "share_history.db")) << c.name;
        // The window was opened from the user folder, so nothing may have landed in the folder the
        // test started in.
        EXPECT_FALSE(fs::exists(work / "config.json")) << c.name;
        window.reset();
        // Leaves the user folder before it may be deleted. The removal matters for the last two
        // cases, which share a folder: without it the third would find the second's config.json
        // and not a fresh start.
        fs::current_path(work);
        fs::remove_all(tmp / "home");
    }

    // An existing folder is entered as it is.
    EnvVar xdg("XDG_CONFIG_HOME", (tmp / "mine").string());
    write(tmp / "mine" / "parvelo" / "config.json", "{}");
    // Differs from the 0700 a new folder gets, so tightening an existing one would show.
    fs::permissions(tmp / "mine" / "parvelo", fs::perms(0750));
    enter_user_folder();
    EXPECT_EQ(fs::current_path(), tmp / "mine" / "parvelo");
    EXPECT_EQ(mode_of(tmp / "mine" / "parvelo"), 0750u);
    EXPECT_EQ(read(tmp / "mine" / "parvelo" / "config.json"), "{}");
}

TEST(SetupDialog, SaveOnlyForAGuidAndTheFolderFromTheChooser) {
    int chooser_calls = 0;
    SetupDialog dialog({}, [&](QWidget*, const QString&, const QString&) {
        ++chooser_calls;
        return QStringLiteral("/srv/Mein OneDrive");
    });
    EXPECT_EQ(dialog.windowTitle(), "Parvelo einrichten");
    const std::pair<const char*, bool> ids[] = {{"", false},
                                                {"0a1b2c3d", false},
                                                {"0a1b2c3d-4e5f-6789-abcd-ef012345678x", false},
                                                {GUID, true},
                                                {" 0A1B2C3D-4E5F-6789-ABCD-EF0123456789 ", true}};
    for (const auto& [id, valid] : ids) {
        dialog.client_id->setText(QString::fromUtf8(id));
        EXPECT_EQ(dialog.save->isEnabled(), valid) << id;
        // An empty field blocks saving but gives no hint, since nothing wrong has been typed yet;
        // "0a1b2c3d" blocks it and shows one.
        EXPECT_EQ(dialog.client_id_hint->text().isEmpty(), valid || *id == '\0') << id;
    }
    ASSERT_NE(dialog.choose, nullptr);
    dialog.choose->click();
    EXPECT_EQ(chooser_calls, 1);
    EXPECT_EQ(dialog.answer().onedrive, fs::path("/srv/Mein OneDrive"));
    // The field still holds the last id of the table. The dialog accepts the spaces around it and
    // hands them on; they are gone only in the saved file.
    EXPECT_EQ(dialog.answer().client_id, " 0A1B2C3D-4E5F-6789-ABCD-EF0123456789 ");

    // What to register and the scopes are shown.
    QStringList texts;
    for (QLabel* l : dialog.findChildren<QLabel*>()) {
        texts << l->text();
    }
    const QString all = texts.join('\n');
    EXPECT_TRUE(all.contains("http://localhost:5000/callback"));
    EXPECT_TRUE(all.contains("Files.ReadWrite offline_access"));

    // Where the variable names the folder there is nothing to choose.
    SetupDialog with_variable("/srv/OneDrive", {});
    EXPECT_EQ(with_variable.choose, nullptr);
    with_variable.client_id->setText(GUID);
    // The dialog does not return the variable's folder as an answer, so it is not stored as a
    // choice of the user.
    EXPECT_TRUE(with_variable.answer().onedrive.empty());
}

// The guide to the registration is part of the dialog: no browser, no file beside the program.
TEST(SetupDialog, TheGuideIsShownInTheDialogItself) {
    SetupDialog dialog({}, {});
    ASSERT_NE(dialog.show_guide, nullptr);
    ASSERT_NE(dialog.guide, nullptr);
    // The dialog is not shown in this test, so isVisible() would be false for the guide either
    // way. isHidden() tells whether the guide itself was hidden.
    EXPECT_TRUE(dialog.guide->isHidden());
    dialog.show_guide->click();
    EXPECT_FALSE(dialog.guide->isHidden());
    const QString text = dialog.guide->text();
    // The admin center's German labels, what to register, and nothing that needs a browser link.
    for (const char* part : {"App-Registrierungen", "Neue Registrierung",
                             "Öffentlicher Client/nativ (mobil und Desktop)",
                             "http://localhost:5000/callback", "Files.ReadWrite", "offline_access",
                             "Anwendungs-ID (Client)", "persönliche Microsoft-Konten"}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << part;
    }
    // text() gives the label's source with its markup, so a link would be found here by its tag.
    EXPECT_FALSE(text.contains("<a ")) << text.toStdString();
    dialog.show_guide->click();
    EXPECT_TRUE(dialog.guide->isHidden());
}

// With the build's id the dialog asks for the folder alone, and saves only once one is chosen.
TEST(SetupDialog, WithABuiltInIdOnlyTheFolderIsAsked) {
    SetupDialog dialog(
        {},
        [](QWidget*, const QString&, const QString&) {
            return QStringLiteral("/srv/Mein OneDrive");
        },
        nullptr, false);
    // The parts for the id are not built at all when the last argument is false, so code using
    // these members must allow for null.
    EXPECT_EQ(dialog.client_id, nullptr);
    EXPECT_EQ(dialog.show_guide, nullptr);
    QStringList texts;
    for (QLabel* l : dialog.findChildren<QLabel*>()) {
        texts << l->text();
    }
    EXPECT_FALSE(texts.join('\n').contains("Anwendungs-ID")) << texts.join('\n').toStdString();
    EXPECT_FALSE(dialog.save->isEnabled());
    ASSERT_NE(dialog.choose, nullptr);
    dialog.choose->click();
    EXPECT_TRUE(dialog.save->isEnabled());
    EXPECT_EQ(dialog.answer().onedrive, fs::path("/srv/Mein OneDrive"));
    // An empty id stands for the built-in one; saving such an answer writes no client_id.
    EXPECT_EQ(dialog.answer().client_id, "");
}

}  // namespace
}  // namespace parvelo::testing
