// SPDX-License-Identifier: MIT
// The mail hand-off's Windows services for real: Outlook's COM automation where no Outlook is
// installed, and CreateProcessW with arguments that need quoting.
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

// Stands in for the system's URL handler: nothing is opened, each default URL is kept for
// comparison, and the returned true reports success to the mail code.
struct FakeUrls : UrlOpener {
    std::vector<std::string> defaults;
    bool open_default(const std::string& url) override {
        defaults.push_back(url);
        return true;
    }
    void open_in_browser(const std::string&) override {}
};

// Stores each launch as one flat list with the program first, so a test compares the whole command
// at once. Returning without an exception counts as a successful start.
struct FakeLauncher : ProcessLauncher {
    std::vector<std::vector<std::string>> calls;
    void start(const std::string& program, const std::vector<std::string>& args) override {
        std::vector<std::string> call{program};
        call.insert(call.end(), args.begin(), args.end());
        calls.push_back(call);
    }
};

// Searching backwards from position 0 can match only at index 0, so the rest of s is not scanned.
bool starts_with(const std::string& s, const std::string& prefix) {
    return s.rfind(prefix, 0) == 0;
}

void automation_without_outlook_logs_and_falls_back(Checker& t) {
    FakeUrls urls;
    FakeLauncher launcher;
    const auto automation = make_platform_mail_automation();
    std::vector<std::string> lines;
    const fs::path file = fs::path(win::widen("C:\\Users\\" + WIDE_TEXT + "\\Bilder.pdf"));

    send_email_with_attachment(
        {urls, *automation, launcher}, [&](const std::string& line) { lines.push_back(line); }, {},
        file, "Freigabe", "Text");

    // The check's result guards the block, so lines[0] is not read when nothing was logged.
    if (CHECK_EQ(t, lines.size(), std::size_t{1})) {
        std::printf("  logged: %s\n", lines[0].c_str());
        const std::string prefix = "MAPI nicht verfügbar: ";
        // The prefix alone is not enough: more than ten further bytes of reason must follow it.
        CHECK(t, starts_with(lines[0], prefix) && lines[0].size() > prefix.size() + 10);
        CHECK(t, lines[0].find("Outlook.Application") != std::string::npos);
    }
    CHECK_EQ(t, launcher.calls.size(), std::size_t{1});
    if (!launcher.calls.empty()) {
        CHECK_EQ(t, launcher.calls[0],
                 (std::vector<std::string>{"outlook.exe", "/a",
                                           "C:\\Users\\" + WIDE_TEXT + "\\Bilder.pdf"}));
    }
    // The fake launcher accepted the call, so the mailto fallback must not run as well.
    CHECK(t, urls.defaults.empty());
}

// Uses the real launcher too, so both Outlook routes have to fail on this machine; only the URL
// opener is fake.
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
    // One line per failed tier, in the order tried: automation first, then the launcher.
    if (CHECK_EQ(t, lines.size(), std::size_t{2})) {
        CHECK(t, starts_with(lines[0], "MAPI nicht verfügbar: "));
        CHECK(t, starts_with(lines[1], "Outlook-Aufruf fehlgeschlagen: outlook.exe"));
    }
    // Subject and body were left out of the call, so this URL shows their defaults.
    CHECK_EQ(t, urls.defaults, std::vector<std::string>{"mailto:?subject=Freigabe&body="});
}

// The automation must leave the thread's COM state as it found it.
void com_initialisation_is_balanced(Checker& t) {
    const fs::path file(L"C:\\a.pdf");
    std::string mta_error;
    HRESULT fresh = E_FAIL, after_sta = E_FAIL;
    // COM state belongs to a thread, so a new one starts uninitialised and the results depend only
    // on what compose leaves behind. The join comes before the checks read the captured variables.
    std::thread([&] {
        const auto automation = make_platform_mail_automation();
        try {
            automation->compose("s", "b", file, {});
        } catch (const std::exception&) {
        }
        // S_OK, not S_FALSE: the automation's own CoInitializeEx was undone.
        fresh = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // This time the apartment already exists. An initialisation inside compose would return
        // S_FALSE yet still need its own CoUninitialize.
        try {
            automation->compose("s", "b", file, {});
        } catch (const std::exception&) {
        }
        CoUninitialize();
        // If compose had left a reference behind, the apartment would still be alive here and the
        // result would be S_FALSE.
        after_sta = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        CoUninitialize();

        // A thread already in the multi-threaded apartment still reaches Outlook's lookup.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        try {
            automation->compose("s", "b", file, {});
        } catch (const std::exception& e) {
            // An error naming Outlook.Application shows that compose got past COM initialisation
            // and failed at the lookup.
            mta_error = e.what();
        }
        CoUninitialize();
    }).join();
    CHECK(t, fresh == S_OK);
    CHECK(t, after_sta == S_OK);
    CHECK(t, mta_error.find("Outlook.Application") != std::string::npos);
}

// GetModuleFileNameW returns the length without the terminator, so resizing to it trims the spare
// zeros. On failure it returns 0 and the path comes out empty.
fs::path own_directory() {
    std::wstring buffer(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), 32768);
    buffer.resize(length);
    return fs::path(buffer).parent_path();
}

// Entries end with a NUL byte, so "a\0\0b" yields "a" and "" while the unfinished "b" is dropped.
// That lets the file be read while the child is still writing it.
std::vector<std::string> read_entries(const fs::path& file) {
    const std::string bytes = parvelo::test_support::read_file(file);
    std::vector<std::string> entries;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
        entries.push_back(bytes.substr(start, end - start));
    }
    return entries;
}

void launcher_delivers_every_argument_whole(Checker& t) {
    // The child lives in a folder whose name needs quoting and the wide API.
    const parvelo::test_support::TempDir dir("Parvelo Kind " + WIDE_TEXT + " ");
    const fs::path child = dir.path() / L"argv child.exe";
    fs::copy_file(own_directory() / L"argv_child.exe", child);
    const fs::path out = dir.path() / win::widen("argv " + WIDE_TEXT + ".txt");
    // Set before the launch because a child receives its copy of the environment when it is
    // created.
    if (!SetEnvironmentVariableW(L"PARVELO_TEST_TEXT", win::widen(WIDE_TEXT).c_str())) {
        throw std::runtime_error("SetEnvironmentVariableW failed");
    }

    // Each argument strains a different quoting rule. Backslashes double only before a quote: the
    // two in a\\"b become five, four for themselves and one for the quote, and the two at the end
    // of "zwei am Ende\\" become four before the closing quote. The empty string survives only as
    // a quoted pair.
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
    // The output path goes first and tells the child where to write; it is not among the expected
    // entries.
    std::vector<std::string> call{parvelo::to_utf8(out)};
    call.insert(call.end(), args.begin(), args.end());
    make_platform_process_launcher()->start(parvelo::to_utf8(child), call);

    // The arguments must arrive intact under both labels, so the list has 1 + 8 + 1 + 8 + 2 = 20
    // entries.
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
        // At most 1000 waits of 10 ms, about ten seconds; after that the checks below fail instead
        // of the test hanging.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (CHECK(t, fs::exists(out))) {
        CHECK_EQ(t, read_entries(out), expected);
    }
}

void launcher_reports_a_missing_program(Checker& t) {
    std::string message;
    try {
        make_platform_process_launcher()->start("parvelo-no-such-program.exe", {"/a", "x"});
    } catch (const std::runtime_error& e) {
        // If start throws nothing, message stays empty and the prefix check fails.
        message = e.what();
    }
    std::printf("  error: %s\n", message.c_str());
    const std::string prefix = "parvelo-no-such-program.exe konnte nicht gestartet werden: ";
    CHECK(t, starts_with(message, prefix) && message.size() > prefix.size() + 5);
}

}  // namespace

void run_mail_tests(Checker& t) {
    t.run("automation without Outlook logs and falls back",
          automation_without_outlook_logs_and_falls_back);
    t.run("every tier failing ends with the subject-only mail",
          every_tier_failing_ends_with_the_subject_only_mail);
    t.run("COM initialisation is balanced", com_initialisation_is_balanced);
    t.run("launcher delivers every argument whole", launcher_delivers_every_argument_whole);
    t.run("launcher reports a missing program", launcher_reports_a_missing_program);
}
