// SPDX-License-Identifier: MIT
// Every handler with each of its dependencies failing: sign-in, drive, history, file system,
// mail and the window's own seams. The window never lets an exception through, says what
// failed in one line, and gives back its buttons, its table and the cursor.
#include <QApplication>

#include <functional>

#include "e2e_fixture.h"

namespace fs = std::filesystem;

namespace parvelo::testing {

using json = nlohmann::json;
namespace {

// Puts one scenario through every row of the table below: start the simulated drive, share one
// photo, break one dependency, click, then look at the log and the widgets. Each Row carries its
// fault and its click as callables on the fixture, so the test body holds no code for single
// cases. The fault is set only after the first share has worked, so each handler starts from a
// filled table and a cleared log. Row and the fixture refer to each other, which is why the class
// is declared ahead.
class HandlerFaults;

struct Row {
    const char* name;
    std::function<void(HandlerFaults&)> arrange;  // makes the dependency fail
    std::function<void(HandlerFaults&)> act;      // the user's click
    std::string line;                             // the start of a line the log must hold;
                                                  // empty: the log stays empty
};

// GoogleTest finds this overload through the parameter's namespace and prints the row's name;
// without it a failing case would show the struct's raw bytes.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class HandlerFaults : public EndToEnd, public ::testing::WithParamInterface<Row> {
  public:
    // For the rows' steps.
    using EndToEnd::root;
    using EndToEnd::stage;
    using EndToEnd::window;
    using EndToEnd::work;

    void fault(const json& rule) { control("POST", "/faults", rule); }
    void junk_history() {
        std::ofstream(work / "share_history.db", std::ios::binary | std::ios::trunc)
            << std::string(5000, 'x');
    }
    void check_the_row() { parts(*window).table->item(0, 0)->setCheckState(Qt::Checked); }
    void row_button(int index) {
        parts(*window).table->cellWidget(0, 6)->findChildren<QPushButton*>().at(index)->click();
    }
    std::string folder_rel() const { return "/Bilder/Share/" + folder.filename().string(); }

    fs::path folder;
};

TEST_P(HandlerFaults, TheWindowGoesOnWithOneLine) {
    const Row& row = GetParam();
    start_drive();
    make_photo(root / "a.jpg", 300, 200);
    open();
    choose({root / "a.jpg"});
    folder = share("F");
    ASSERT_EQ(parts(*window).table->rowCount(), 1);
    parts(*window).out->clear();

    row.arrange(*this);
    row.act(*this);

    const auto lines = log_lines();
    if (row.line.empty()) {
        EXPECT_TRUE(lines.empty()) << last_line();
    } else {
        const bool found = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.rfind(row.line, 0) == 0;
        });
        EXPECT_TRUE(found) << "expected a line starting with: " << row.line
                           << "\nlast line: " << last_line();
    }
    EXPECT_TRUE(parts(*window).btn_pick->isEnabled());
    EXPECT_TRUE(parts(*window).btn_create->isEnabled());
    EXPECT_TRUE(parts(*window).table->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

const auto pick = [](HandlerFaults& t) { parts(*t.window).btn_pick->click(); };
const auto create = [](HandlerFaults& t) {
    t.stage.wall += std::chrono::seconds(1);
    parts(*t.window).btn_create->click();
};
const auto reload = [](HandlerFaults& t) { parts(*t.window).btn_reload->click(); };
const auto remove_checked = [](HandlerFaults& t) {
    t.check_the_row();
    parts(*t.window).btn_delete->click();
};
const auto copy_link = [](HandlerFaults& t) {
    QTableWidget* table = parts(*t.window).table;
    Q_EMIT table->customContextMenuRequested(table->visualItemRect(table->item(0, 3)).center());
};
const auto mail = [](HandlerFaults& t) { t.row_button(0); };
const auto pdf = [](HandlerFaults& t) { t.row_button(1); };
const auto zip = [](HandlerFaults& t) { t.row_button(2); };

// The platform's mail hand-off with every tier failing: the line of its last logged tier.
#ifdef _WIN32
const char* const MAIL_FAILURE_LINE = "Outlook-Aufruf fehlgeschlagen: outlook.exe nicht gefunden";
#else
const char* const MAIL_FAILURE_LINE = "xdg-email fehlgeschlagen: keine Automation";
#endif

// The lambda runs later, from arrange, and keeps only the pointer, so the name must outlive it;
// string literals do.
const auto seam = [](const char* name) {
    return [name](HandlerFaults& t) { t.stage.failing.insert(name); };
};
// This text comes back word for word in the expected lines of the sign-in cases.
const auto store_fails = [](HandlerFaults& t) {
    t.stage.store->load_error = "Schlüsselbund gesperrt";
};
// The high count keeps the fault in force over repeated requests; a rule that was used up early
// would let a later try succeed.
const auto drive_status = [](const char* method, const char* path, int status) {
    return [=](HandlerFaults& t) {
        t.fault({{"kind", "status"},
                 {"method", method},
                 {"path_contains", path},
                 {"status", status},
                 {"count", 50}});
    };
};

const auto throttle_each_once = [](HandlerFaults& t) {
    t.fault({{"kind", "status"},
             {"status", 429},
             {"retry_after", 2},
             {"each_once", true},
             {"path_prefix", "/v1.0/"},
             {"count", 1000}});
};

INSTANTIATE_TEST_SUITE_P(
    Handlers, HandlerFaults,
    ::testing::Values(
        Row{"pick_dialog", seam("choose_files"), pick,
            "Fehler bei „Fotos aus OneDrive wählen“: choose_files kaputt"},
        Row{"create_settings",
            [](HandlerFaults& t) { std::ofstream(t.work / "config.json") << "{kaputt"; }, create,
            "OAuth fehlgeschlagen: config.json ist kein gültiges JSON"},
        Row{"create_token_store", store_fails, create,
            "OAuth fehlgeschlagen: Schlüsselbund gesperrt"},
        Row{"create_browser",
            [](HandlerFaults& t) {
                t.stage.store->record.reset();
                t.stage.failing.insert("open_browser");
            },
            create, "OAuth fehlgeschlagen: open_browser kaputt"},
        Row{"create_drive_wait", drive_status("GET", "/root:", 500), create,
            "Abfrage in OneDrive fehlgeschlagen: OneDrive ist gestört (get_item_by_path, HTTP 500"},
        Row{"create_drive_not_json",
            [](HandlerFaults& t) {
                t.fault(
                    {{"kind", "not_json"}, {"method", "POST"}, {"path_contains", "createLink"}});
            },
            create,
            // The service's id of the request, for its support.
            "Link-Erstellung fehlgeschlagen: OneDrive-Antwort nicht lesbar (create_link, HTTP 200, "
            "request-id "},
        Row{"create_drive_dropped",
            [](HandlerFaults& t) {
                // Every try is dropped: libcurl tries a dropped, reused connection once more on a
                // fresh one, and the creation is asked again a few times before it fails.
                t.fault({{"kind", "drop"},
                         {"method", "POST"},
                         {"path_contains", "createLink"},
                         {"count", 50}});
            },
            create, "Link-Erstellung fehlgeschlagen: OneDrive nicht erreichbar (create_link: "},
        // The link is made by the time the record fails.
        Row{"create_history", [](HandlerFaults& t) { t.junk_history(); }, create,
            "Link erstellt, aber nicht im Verlauf gespeichert: "},
        Row{"create_share_area",
            [](HandlerFaults& t) {
                fs::remove_all(t.root / "Bilder" / "Share");
                std::ofstream(t.root / "Bilder" / "Share") << "keine Ordner";
            },
            create, "Ordner konnte nicht erstellt werden, eine Datei steht im Weg: "},
        Row{"reload_sign_in", store_fails, reload,
            "Warnung: Konnte Cleanup nicht durchführen (Schlüsselbund gesperrt)"},
        Row{"reload_history_gone",
            [](HandlerFaults& t) { fs::remove(t.work / "share_history.db"); }, reload,
            "Freigabeliste konnte nicht gelesen werden: "},
        Row{"delete_question", seam("confirm"), remove_checked,
            "Fehler bei „Ausgewählte löschen“: unbekannter Fehler"},
        Row{"delete_sign_in", store_fails, remove_checked, "OAuth fehlgeschlagen: "},
        Row{"delete_drive", drive_status("DELETE", "/items/", 500), remove_checked,
            "Löschen fehlgeschlagen (/Bilder/Share/F_"},
        // The drive refuses every request once, for now: each is asked again, and all is done.
        Row{"create_throttled", throttle_each_once, create, "Link: "},
        Row{"delete_throttled", throttle_each_once, remove_checked, "Gelöscht: /Bilder/Share/F_"},
        // Refused for now past the client's tries: the step fails with its line, and the id.
        Row{"create_drive_throttled", drive_status("GET", "/root:", 429), create,
            "Abfrage in OneDrive fehlgeschlagen: OneDrive ist überlastet (get_item_by_path, HTTP "
            "429, request-id "},
        // The deletion was carried out but its answer lost (libcurl's own second try on a fresh
        // connection is lost too): asked again, its 404 says it was done.
        Row{"delete_lost",
            [](HandlerFaults& t) {
                t.fault({{"kind", "lost"},
                         {"method", "DELETE"},
                         {"path_contains", "/items/"},
                         {"count", 2}});
            },
            remove_checked, "Gelöscht: /Bilder/Share/F_"},
        Row{"delete_history", [](HandlerFaults& t) { t.junk_history(); }, remove_checked,
            "Löschen fehlgeschlagen (/Bilder/Share/F_"},
        Row{"copy_menu", seam("popup_menu"), copy_link,
            "Fehler bei „Link kopieren“: popup_menu kaputt"},
        Row{"mail_shell", [](HandlerFaults& t) { t.stage.urls->fail = true; }, mail, ""},
        Row{"pdf_mail",
            [](HandlerFaults& t) {
                t.stage.automation->fail = true;
                t.stage.launcher->fail = true;
                t.stage.urls->fail = true;
            },
            pdf, MAIL_FAILURE_LINE},
        Row{"pdf_file_system",
            [](HandlerFaults& t) { fs::create_directory(t.folder / "Bilder.pdf"); }, pdf,
            "Fehler beim PDF-Export: "},
        // A ZIP small enough to attach needs neither the sign-in nor the drive.
        Row{"zip_attached_without_sign_in", store_fails, zip, "ZIP erzeugt: "},
        Row{"zip_attached_without_the_drive", drive_status("GET", "/root:", 503), zip,
            "ZIP erzeugt: "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace parvelo::testing
