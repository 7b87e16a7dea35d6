// SPDX-License-Identifier: MIT
// The mail hand-off's Windows services for real: Outlook's COM automation where no Outlook is
// installed, Simple MAPI against a recording stand-in of a mail program's library, and
// CreateProcessW with arguments that need quoting and with a program found by its App Paths key.
#include <windows.h>

#include <objbase.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "base/utf8.h"
#include "base/win_text.h"
#include "check.h"
#include "mail/mail.h"
#include "test_support/temp_dir.h"
#include "tests.h"

namespace {

namespace fs = std::filesystem;
using namespace parvelo::mail;
namespace win = parvelo::win;
using wintest::Checker;

// Outside code page 1252 as well, so a detour through the ANSI code page would show.
const std::string WIDE_TEXT = "Grüße Ω 漢";

// Records what would go to the default handler and reports success, so no mail window opens during
// a test and the mailto link of the last resort can be compared as text.
struct FakeUrls : UrlOpener {
    std::vector<std::string> defaults;
    bool open_default(const std::string& url) override {
        defaults.push_back(url);
        return true;
    }
    void open_in_browser(const std::string&) override {}
};

// Keeps each start as one list, the program first and its arguments after it. It does not throw,
// so to the mail code the launch has succeeded and no later tier is due.
struct FakeLauncher : ProcessLauncher {
    std::vector<std::vector<std::string>> calls;
    void start(const std::string& program, const std::vector<std::string>& args) override {
        std::vector<std::string> call{program};
        call.insert(call.end(), args.begin(), args.end());
        calls.push_back(call);
    }
};

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.rfind(prefix, 0) == 0;
}

// Only the COM automation is real here. It fails for want of Outlook, and as no Simple MAPI mailer
// is passed, the next tier is outlook.exe, which the fake launcher accepts. On a machine with
// Outlook installed the expectations do not hold.
void automation_without_outlook_logs_and_falls_back(Checker& t) {
    FakeUrls urls;
    FakeLauncher launcher;
    const auto automation = make_platform_mail_automation();
    std::vector<std::string> lines;
    const fs::path file = fs::path(win::widen("C:\\Users\\" + WIDE_TEXT + "\\Bilder.pdf"));

    send_email_with_attachment(
        {urls, *automation, launcher}, [&](const std::string& line) { lines.push_back(line); }, {},
        file, "Freigabe", "Text");

    // CHECK_EQ returns its result, so lines[0] is read only when there is exactly one line.
    if (CHECK_EQ(t, lines.size(), std::size_t{1})) {
        std::printf("  logged: %s\n", lines[0].c_str());
        const std::string prefix = "MAPI nicht verfügbar: ";
        // The prefix alone is not enough: more than ten bytes of reason must follow it.
        CHECK(t, starts_with(lines[0], prefix) && lines[0].size() > prefix.size() + 10);
        CHECK(t, lines[0].find("Outlook.Application") != std::string::npos);
    }
    CHECK_EQ(t, launcher.calls.size(), std::size_t{1});
    if (!launcher.calls.empty()) {
        CHECK_EQ(t, launcher.calls[0],
                 (std::vector<std::string>{"outlook.exe", "/a",
                                           "C:\\Users\\" + WIDE_TEXT + "\\Bilder.pdf"}));
    }
    // The mailto link is for a failed launch, so it must not be opened after a successful one.
    CHECK(t, urls.defaults.empty());
}

// With the real launcher, outlook.exe fails to start as well, and each failed tier leaves its line
// in order. Subject and body are left out of the call, so the link also shows their defaults:
// "Freigabe" and an empty body.
void every_tier_failing_ends_with_the_subject_only_mail(Checker& t) {
    FakeUrls urls;
    const auto automation = make_platform_mail_automation();
    const auto launcher = make_platform_process_launcher();
    std::vector<std::string> lines;
    send_email_with_attachment(
        {urls, *automation, *launcher}, [&](const std::string& line) { lines.push_back(line); }, {},
        fs::path(L"C:\\x y.zip"));
    for (const auto& line : lines) {
        std::printf("  logged: %s\n", line.c_str());
    }
    // At least three rather than exactly three: further lines are allowed, but the first three
    // must be these, in this order.
    if (CHECK(t, lines.size() >= 3)) {
        CHECK(t, starts_with(lines[0], "MAPI nicht verfügbar: "));
        CHECK(t, starts_with(lines[1], "Outlook-Aufruf fehlgeschlagen: outlook.exe"));
        CHECK(t, starts_with(lines[2], "Die Datei bitte von Hand anhängen: C:\\x y.zip ("));
    }
    CHECK_EQ(t, urls.defaults, std::vector<std::string>{"mailto:?subject=Freigabe&body="});
}

// The automation must leave the thread's COM state as it found it.
void com_initialisation_is_balanced(Checker& t) {
    const fs::path file(L"C:\\a.pdf");
    std::string mta_error;
    // Both start as failures, so a result that is never assigned cannot pass as S_OK.
    HRESULT fresh = E_FAIL, after_sta = E_FAIL;
    // COM is initialised per thread. A new thread starts with none, so the results do not depend
    // on what earlier tests did on the main thread. The join comes before the checks because the
    // lambda writes to these locals by reference.
    std::thread([&] {
        const auto automation = make_platform_mail_automation();
        try {
            automation->compose("s", "b", file, {});
        } catch (const std::exception&) {
        }
        // S_OK, not S_FALSE: the automation's own CoInitializeEx was undone.
        fresh = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // This time the thread is already initialised, so a further CoInitializeEx in the same
        // mode returns S_FALSE but still counts and needs its own CoUninitialize.
        try {
            automation->compose("s", "b", file, {});
        } catch (const std::exception&) {
        }
        CoUninitialize();
        // The line above gave back the test's own initialisation. S_OK here means the count had
        // reached zero; one left behind by compose would give S_FALSE.
        after_sta = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        CoUninitialize();

        // A thread already in the multi-threaded apartment still reaches Outlook's lookup.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        try {
            automation->compose("s", "b", file, {});
        } catch (const std::exception& e) {
            // An error that names Outlook.Application shows that compose got past the apartment
            // mode it found. If compose did not throw, the text would stay empty and the check
            // below would fail.
            mta_error = e.what();
        }
        CoUninitialize();
    }).join();
    CHECK(t, fresh == S_OK);
    CHECK(t, after_sta == S_OK);
    CHECK(t, mta_error.find("Outlook.Application") != std::string::npos);
}

// The buffer holds 32768 characters, so a path far beyond MAX_PATH fits. The returned length
// leaves out the terminating NUL, and resize cuts the rest of the buffer off.
fs::path own_directory() {
    std::wstring buffer(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), 32768);
    buffer.resize(length);
    return fs::path(buffer).parent_path();
}

// The file's text split at `separator`, each piece ended by one.
std::vector<std::string> split_file(const fs::path& file, char separator) {
    const std::string bytes = parvelo::test_support::read_file(file);
    std::vector<std::string> entries;
    std::size_t start = 0;
    // Only pieces that a separator ends are taken: "a", NUL, "b" gives just "a", so a half-written
    // last entry is not counted. Two separators in a row give an empty entry, which the launcher
    // test needs for its empty argument.
    for (std::size_t end; (end = bytes.find(separator, start)) != std::string::npos;
         start = end + 1) {
        entries.push_back(bytes.substr(start, end - start));
    }
    return entries;
}

// The child's record, NUL after each entry.
std::vector<std::string> read_entries(const fs::path& file) {
    return split_file(file, '\0');
}

// Starts a real child through the real launcher and compares what the child recorded: its
// arguments as wmain got them, the same as CommandLineToArgvW splits them, and one inherited
// variable.
void launcher_delivers_every_argument_whole(Checker& t) {
    // The child lives in a folder whose name needs quoting and the wide API.
    const parvelo::test_support::TempDir dir("Parvelo Kind " + WIDE_TEXT + " ");
    const fs::path child = dir.path() / L"argv child.exe";
    // argv_child.exe must lie beside the test program; the copy gives it a path with spaces and
    // letters outside the ANSI code page.
    fs::copy_file(own_directory() / L"argv_child.exe", child);
    const fs::path out = dir.path() / win::widen("argv " + WIDE_TEXT + ".txt");
    // Set before the start, because the child gets its copy of the environment when it is created.
    if (!SetEnvironmentVariableW(L"PARVELO_TEST_TEXT", win::widen(WIDE_TEXT).c_str())) {
        throw std::runtime_error("SetEnvironmentVariableW failed");
    }

    // Each entry strains a quoting rule. "zwei am Ende\\" needs quotes for its spaces, so its two
    // final backslashes must become four, or the closing quote would be misread. In a\\"b the two
    // before the quote become four and a fifth escapes the quote. The share path has no space or
    // quote, so its backslashes may stay as they are. The empty argument vanishes unless it is
    // written as "".
    const std::vector<std::string> args = {
        "/a",
        R"(C:\Freigabe "final" mit Leer\)",
        R"(C:\Eigene Dateien\Grüße Ω 漢\Bilder.pdf)",
        "",
        R"(a\\"b)",
        R"(zwei am Ende\\)",
        R"(\\server\share\)",
        "tab\there",
    };
    // The child takes its first argument as the output file and records from the second on, so
    // this path is missing from the expected entries.
    std::vector<std::string> call{parvelo::to_utf8(out)};
    call.insert(call.end(), args.begin(), args.end());
    make_platform_process_launcher()->start(parvelo::to_utf8(child), call);

    // Twenty entries in all: three headings, the eight arguments twice, and the variable's value.
    std::vector<std::string> expected{"wmain"};
    expected.insert(expected.end(), args.begin(), args.end());
    expected.push_back("CommandLineToArgvW");
    expected.insert(expected.end(), args.begin(), args.end());
    expected.push_back("env");
    expected.push_back(WIDE_TEXT);
    // Not waited for by the launcher, so the test waits for the child to have written all of its
    // file: the file appears before its last entry does.
    for (int i = 0; i < 1000 && !(fs::exists(out) && read_entries(out).size() >= expected.size());
         ++i) {
        // A thousand waits of 10 ms give the child about ten seconds; after that the checks below
        // run on whatever is there.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (CHECK(t, fs::exists(out))) {
        CHECK_EQ(t, read_entries(out), expected);
    }
}

// The stand-in's record as name=value lines.
std::vector<std::string> read_lines(const fs::path& file) {
    return split_file(file, '\n');
}

// An empty value removes the variable. Windows reports an error when the variable to remove does
// not exist, so a failure counts only when a value was to be set.
void set_variable(const wchar_t* name, const std::wstring& value) {
    if (!SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str())) {
        if (!value.empty()) {
            throw std::runtime_error("SetEnvironmentVariableW failed");
        }
    }
}

// MAPISendMailW gets subject, text and the file, with its dialog, on a thread of its own while
// the caller ticks; its answers become the tier's outcome.
void simple_mapi_hands_the_file_to_the_mail_program(Checker& t) {
    const parvelo::test_support::TempDir dir;
    const fs::path record = dir.path() / L"mapi.txt";
    // Neither the folder nor the file is created: compose is given a path, and the record shows
    // that path as text.
    const fs::path file = dir.path() / win::widen("Freigabe " + WIDE_TEXT) / L"Bilder.zip";
    const auto mail = make_simple_mapi_mail(own_directory() / L"mapi_stand_in.dll");
    set_variable(L"PARVELO_MAPI_RECORD", record.wstring());
    // Lets the record say whether the call came on this thread; "thread=other" is expected below.
    set_variable(L"PARVELO_MAPI_CALLER_THREAD", std::to_wstring(GetCurrentThreadId()));
    // Keeps the call open for a while, so that the tick callback has time to run repeatedly.
    set_variable(L"PARVELO_MAPI_DELAY_MS", L"300");
    int ticks = 0;
    mail->compose("Freigabe " + WIDE_TEXT, "Hallo", file, [&] { ++ticks; });
    CHECK_EQ(t, read_lines(record),
             (std::vector<std::string>{"flags=0x9", "thread=other", "subject=Freigabe " + WIDE_TEXT,
                                       "note=Hallo", "recipients=0", "files=1",
                                       "path=" + parvelo::to_utf8(file), "name=Bilder.zip"}));
    CHECK(t, ticks >= 5);  // the window went on while the mail window was open

    // Removes the delay, so the cases below do not each wait for it.
    set_variable(L"PARVELO_MAPI_DELAY_MS", L"");
    struct Case {
        const wchar_t* answer;
        std::string error;  // empty: handed over
    };
    for (const Case& c : {Case{L"1", ""},  // closed without sending: the user's choice
                          Case{L"2",
                               "das Mailprogramm hat die Mail nicht angenommen (MAPI-Fehler "
                               "2: MAPI_E_FAILURE)"},
                          Case{L"26",
                               "das Mailprogramm hat die Mail nicht angenommen (MAPI-Fehler "
                               "26: MAPI_E_NOT_SUPPORTED)"}}) {
        set_variable(L"PARVELO_MAPI_ANSWER", c.answer);
        std::string error;
        try {
            // The tick callback is empty here, and compose has to cope with that.
            mail->compose("Freigabe", "", file, {});
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        CHECK_EQ(t, error, c.error);
    }
    set_variable(L"PARVELO_MAPI_ANSWER", L"");
    set_variable(L"PARVELO_MAPI_RECORD", L"");

    // No library, and one without the function: named, no crash.
    for (const auto& [library, expected] :
         {std::pair{dir.path() / L"fehlt.dll", std::string("kein Simple MAPI (")},
          std::pair{fs::path(L"kernel32.dll"),
                    std::string("kein Mailprogramm für Simple MAPI eingerichtet (")}}) {
        std::string error;
        try {
            // The first library cannot be loaded. The second loads but has no MAPISendMailW, so
            // the message differs. Creation and compose share the try block, so it does not matter
            // which of them throws.
            make_simple_mapi_mail(library)->compose("Freigabe", "", file, {});
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        std::printf("  error: %s\n", error.c_str());
        CHECK(t, starts_with(error, expected));
    }
}

// Without Outlook (Wine has none) the default mail program takes the file, and nothing after it
// is tried; when it refuses, outlook.exe is.
void the_default_mail_program_is_the_second_tier(Checker& t) {
    // Runs the whole chain twice with the automation failing each time. Answer 0 means the mail
    // program took the file, so the automation's line is the only one; answer 3 is a refusal,
    // which adds a second line and one launch of outlook.exe.
    const parvelo::test_support::TempDir dir;
    const fs::path file = dir.path() / L"Bilder.pdf";
    const auto automation = make_platform_mail_automation();
    const auto mail = make_simple_mapi_mail(own_directory() / L"mapi_stand_in.dll");
    for (const std::wstring answer : {L"0", L"3"}) {
        set_variable(L"PARVELO_MAPI_ANSWER", answer);
        // New fakes for each round, so the counts of one answer do not run into the next.
        FakeUrls urls;
        FakeLauncher launcher;
        std::vector<std::string> lines;
        send_email_with_attachment(
            {urls, *automation, launcher, mail.get()},
            [&](const std::string& line) { lines.push_back(line); }, {}, file);
        if (answer == L"0") {
            CHECK_EQ(t, lines.size(), std::size_t{1});
            CHECK(t, launcher.calls.empty());
        } else if (CHECK_EQ(t, lines.size(), std::size_t{2})) {
            CHECK_EQ(t, lines[1],
                     std::string("Standard-Mailprogramm nicht erreichbar: das Mailprogramm hat die "
                                 "Mail nicht angenommen (MAPI-Fehler 3: MAPI_E_LOGIN_FAILURE)"));
            CHECK_EQ(t, launcher.calls.size(), std::size_t{1});
        }
        CHECK(t, !lines.empty() && starts_with(lines[0], "MAPI nicht verfügbar: "));
        // Holds for both answers: either the mail program or the launcher took the file, so the
        // mailto link is not reached.
        CHECK(t, urls.defaults.empty());
    }
    set_variable(L"PARVELO_MAPI_ANSWER", L"");
}

// outlook.exe is registered under "App Paths" only, which CreateProcessW does not read: the
// launcher finds a program there, as the shell would, with the arguments whole.
void launcher_finds_a_program_by_its_app_paths_key(Checker& t) {
    const parvelo::test_support::TempDir dir("Parvelo App " + WIDE_TEXT + " ");
    const fs::path child = dir.path() / L"woanders" / L"kind.exe";
    fs::create_directories(child.parent_path());
    fs::copy_file(own_directory() / L"argv_child.exe", child);
    // A name that should be nowhere on the search path, so that only the registry key can lead to
    // the copied child, which has a different file name.
    const std::wstring name = L"parvelo-app-paths-test.exe";
    const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + name;
    // Stored with quotes around it, so the launcher has to take them off before it uses the path.
    const std::wstring value = L"\"" + child.wstring() + L"\"";
    // The size is in bytes and includes the terminating NUL: a value of 10 characters gives 22.
    // The key goes under the current user, which needs no administrator rights.
    if (RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, REG_SZ, value.c_str(),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) !=
        ERROR_SUCCESS) {
        throw std::runtime_error("the App Paths key cannot be written");
    }
    const fs::path out = dir.path() / L"argv.txt";
    std::string error;
    // The error is kept for later, so that the key is deleted below whether or not the start
    // succeeds.
    try {
        make_platform_process_launcher()->start(
            win::narrow(name), {parvelo::to_utf8(out), "/a", "C:\\a b\\Grüße.zip"});
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    CHECK_EQ(t, error, std::string());
    // Six entries are the two headings before "env" with two arguments after each. The checks
    // below read only the first three.
    for (int i = 0; i < 1000 && !(fs::exists(out) && read_entries(out).size() >= 6); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto entries = read_entries(out);
    CHECK(t, entries.size() >= 3 && entries[0] == "wmain" && entries[1] == "/a" &&
                 entries[2] == "C:\\a b\\Grüße.zip");
}

// A program found neither on the search path nor under App Paths must end in an exception that
// names it and adds a reason of more than five bytes.
void launcher_reports_a_missing_program(Checker& t) {
    std::string message;
    try {
        make_platform_process_launcher()->start("parvelo-no-such-program.exe", {"/a", "x"});
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    std::printf("  error: %s\n", message.c_str());
    const std::string prefix = "parvelo-no-such-program.exe konnte nicht gestartet werden: ";
    CHECK(t, starts_with(message, prefix) && message.size() > prefix.size() + 5);
}

}  // namespace

// Each test goes through run, which turns an escaping exception into a failed check, so the tests
// after it still run.
void run_mail_tests(Checker& t) {
    t.run("automation without Outlook logs and falls back",
          automation_without_outlook_logs_and_falls_back);
    t.run("every tier failing ends with the subject-only mail",
          every_tier_failing_ends_with_the_subject_only_mail);
    t.run("COM initialisation is balanced", com_initialisation_is_balanced);
    t.run("launcher delivers every argument whole", launcher_delivers_every_argument_whole);
    t.run("launcher reports a missing program", launcher_reports_a_missing_program);
    t.run("Simple MAPI hands the file to the mail program",
          simple_mapi_hands_the_file_to_the_mail_program);
    t.run("the default mail program is the second tier",
          the_default_mail_program_is_the_second_tier);
    t.run("launcher finds a program by its App Paths key",
          launcher_finds_a_program_by_its_app_paths_key);
}
