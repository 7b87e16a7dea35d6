// SPDX-License-Identifier: MIT
// The file layer on Windows for real: the private temporary folder's access list read back,
// files that take their target's place only when committed, targets that another program holds
// open, and names outside code page 1252.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "base/files.h"
#include "base/utf8.h"
#include "base/win_text.h"
#include "check.h"
#include "test_support/temp_dir.h"
#include "tests.h"

namespace {

namespace fs = std::filesystem;
using parvelo::files::ReplacingFile;
using parvelo::test_support::NAMES_BEYOND_ONE_CODE_PAGE;
using parvelo::test_support::names_in;
using parvelo::test_support::read_file;
using parvelo::test_support::TempDir;
using parvelo::win::narrow;
using parvelo::win::widen;
using wintest::Checker;

void write_text(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.rfind(prefix, 0) == 0;
}

std::string sid_text(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) {
        return "(no SID)";
    }
    const std::string out = narrow(text);
    LocalFree(text);
    return out;
}

// The user's SID by name, not from the process token as the code under test takes it.
std::string current_user() {
    wchar_t name[256];
    DWORD name_size = 256;
    unsigned char sid[SECURITY_MAX_SID_SIZE];
    DWORD sid_size = sizeof sid;
    wchar_t domain[256];
    DWORD domain_size = 256;
    SID_NAME_USE use{};
    if (!GetUserNameW(name, &name_size) ||
        !LookupAccountNameW(nullptr, name, sid, &sid_size, domain, &domain_size, &use)) {
        throw std::runtime_error("the user's SID cannot be looked up");
    }
    return sid_text(sid);
}

// A path's access list as "allow SID MASK FLAGS" per entry, and whether it is protected from
// the entries of the folders above.
struct Dacl {
    bool is_protected = false;
    std::vector<std::string> entries;
};

Dacl read_dacl(const fs::path& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return {false, {"(unreadable)"}};
    }
    Dacl out;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    out.is_protected = (control & SE_DACL_PROTECTED) != 0;
    if (dacl == nullptr) {
        out.entries.push_back("(no list: everyone may)");
    }
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        GetAce(dacl, i, &ace);
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            out.entries.push_back("type " + std::to_string(header->AceType));
            continue;
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        char mask[16];
        std::snprintf(mask, sizeof mask, "0x%08lX", static_cast<unsigned long>(allowed->Mask));
        std::string entry = "allow " + sid_text(&allowed->SidStart) + " " + mask;
        for (const auto& [flag, name] : {std::pair{OBJECT_INHERIT_ACE, " OI"},
                                         {CONTAINER_INHERIT_ACE, " CI"},
                                         {INHERITED_ACE, " inherited"}}) {
            if (header->AceFlags & flag) {
                entry += name;
            }
        }
        out.entries.push_back(entry);
    }
    LocalFree(descriptor);
    return out;
}

// Wine keeps no access lists on files: it turns the one given at creation into a Unix mode and
// shows that mode as a list again, SYSTEM and the owner for 0700, "Everyone" for any bits for
// others. Whether the list is protected and what the content inherits shows on Windows only.
bool under_wine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

void temp_folder_is_private_to_the_user(Checker& t) {
    const std::string user = current_user();
    const std::string prefix = "Parvelo privat Ω 写真 📷 ";
    fs::path gone;
    {
        const parvelo::files::TempFolder folder(prefix);
        gone = folder.path();
        CHECK(t, starts_with(narrow(folder.path().filename().wstring()), prefix));
        const Dacl dacl = read_dacl(folder.path());
        write_text(folder.path() / L"Bild.jpg", "x");
        if (under_wine()) {
            std::printf("  under Wine: the list as a Unix mode shows it\n");
            CHECK_EQ(t, dacl.entries,
                     (std::vector<std::string>{"allow S-1-5-18 0x001F01FF OI CI",
                                               "allow " + user + " 0x001F01FF OI CI"}));
        } else {
            CHECK(t, dacl.is_protected);
            CHECK_EQ(t, dacl.entries,
                     std::vector<std::string>{"allow " + user + " 0x001F01FF OI CI"});
            // What is made inside gets the same single entry.
            CHECK_EQ(t, read_dacl(folder.path() / L"Bild.jpg").entries,
                     std::vector<std::string>{"allow " + user + " 0x001F01FF inherited"});
        }
    }
    CHECK(t, !fs::exists(gone));
}

void replacement_keeps_the_old_content_until_commit(Checker& t) {
    const TempDir dir("Parvelo Ersatz ");
    for (const std::string& name : NAMES_BEYOND_ONE_CODE_PAGE) {
        const fs::path folder = dir / widen(name);
        fs::create_directory(folder);
        const fs::path target = folder / widen(name + ".pdf");
        write_text(target, "alt");
        {
            ReplacingFile file(target);
            file.write(name.data(), name.size());
            CHECK_EQ(t, read_file(target), std::string("alt"));
            CHECK(t, file.temp_path().parent_path() == folder);
            CHECK_EQ(t, names_in(folder).size(), std::size_t{2});
            file.commit();
        }
        CHECK_EQ(t, read_file(target), name);
        CHECK_EQ(t, names_in(folder), std::vector<std::string>{name + ".pdf"});

        // Without a commit, nothing changes and nothing stays behind.
        {
            ReplacingFile file(target);
            file.write("halb", 4);
        }
        CHECK_EQ(t, read_file(target), name);
        CHECK_EQ(t, names_in(folder), std::vector<std::string>{name + ".pdf"});
    }
    std::vector<std::string> sorted = NAMES_BEYOND_ONE_CODE_PAGE;
    std::sort(sorted.begin(), sorted.end());
    CHECK_EQ(t, names_in(dir.path()), sorted);
}

// The commit with the target open as a viewer opens it: others may read, not rename.
std::string commit_while_held(const fs::path& target, DWORD hold_ms) {
    const HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        return "(the test could not open the target)";
    }
    std::thread release([&] {
        Sleep(hold_ms);
        CloseHandle(held);
    });
    std::string message;
    try {
        ReplacingFile file(target);
        file.write("neu", 3);
        file.commit();
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    release.join();
    return message;
}

void a_target_held_open_is_replaced_once_let_go(Checker& t) {
    const TempDir dir("Parvelo offen ");
    const fs::path target = dir / widen("Bilder Ω.pdf");
    write_text(target, "alt");

    // Held for good (a PDF open in a viewer): the commit gives up, and the old file stays.
    const std::string message = commit_while_held(target, 3000);
    std::printf("  held: %s\n", message.c_str());
    CHECK(t, starts_with(message, "Datei kann nicht ersetzt werden: " +
                                      parvelo::native_text(target) + " ("));
    CHECK_EQ(t, read_file(target), std::string("alt"));
    CHECK_EQ(t, names_in(dir.path()), std::vector<std::string>{"Bilder Ω.pdf"});

    // Held for a moment (a virus scanner, the sync client): the new file takes its place.
    CHECK_EQ(t, commit_while_held(target, 200), std::string());
    CHECK_EQ(t, read_file(target), std::string("neu"));
    CHECK_EQ(t, names_in(dir.path()), std::vector<std::string>{"Bilder Ω.pdf"});
}

void a_crashs_leftovers_go_and_the_users_files_stay(Checker& t) {
    const TempDir dir("Parvelo Reste ");
    for (const std::string& name : NAMES_BEYOND_ONE_CODE_PAGE) {
        const fs::path folder = dir / widen(name);
        fs::create_directory(folder);
        const fs::path target = folder / widen(name + ".pdf");
        write_text(target, "alt");
        fs::path abandoned;
        {
            ReplacingFile file(target);
            abandoned = file.temp_path();
        }
        const std::string temp_name = narrow(abandoned.filename().wstring());
        CHECK(t, starts_with(temp_name, "~$parvelo-" + name + ".pdf."));
        CHECK(t, temp_name.size() > 4 && temp_name.substr(temp_name.size() - 4) == ".tmp");
        // What a crash leaves: the replacing file, and libzip's own file beside a staged
        // archive, which on Windows ends in eight hex digits.
        write_text(abandoned, "halb");
        const fs::path staged = parvelo::files::temp_name_beside(folder / widen(name + ".zip"));
        write_text(staged.wstring() + L".0a1b2c3d", "halb");
        write_text(folder / widen("~$parvelo-" + name + ".txt"), "vom Benutzer");

        const std::size_t removed =
            parvelo::files::remove_leftovers(folder);  // CHECK_EQ reads twice
        CHECK_EQ(t, removed, std::size_t{2});
        std::vector<std::string> kept = {"~$parvelo-" + name + ".txt", name + ".pdf"};
        std::sort(kept.begin(), kept.end());
        CHECK_EQ(t, names_in(folder), kept);
        CHECK_EQ(t, read_file(target), std::string("alt"));
    }
}

// One holder at a time, whichever process; the file stays when the holder lets go.
void a_file_lock_has_one_holder_at_a_time(Checker& t) {
    const TempDir dir("Parvelo Sperre ");
    const fs::path file = dir / widen("parvelo Ω.lock");
    {
        const parvelo::files::FileLock first(file);
        CHECK(t, first.held());
        const parvelo::files::FileLock second(file);
        CHECK(t, !second.held());
    }
    CHECK(t, fs::exists(file));
    const parvelo::files::FileLock again(file);
    CHECK(t, again.held());

    std::string message;
    try {
        const parvelo::files::FileLock nowhere(dir / widen("fehlt") / widen("parvelo.lock"));
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    CHECK(t, starts_with(message, "Sperrdatei kann nicht angelegt werden: "));
}

}  // namespace

void run_files_tests(Checker& t) {
    t.run("temporary folder is private to the user", temp_folder_is_private_to_the_user);
    t.run("replacement keeps the old content until commit",
          replacement_keeps_the_old_content_until_commit);
    t.run("a target held open is replaced once let go", a_target_held_open_is_replaced_once_let_go);
    t.run("a crash's leftovers go and the user's files stay",
          a_crashs_leftovers_go_and_the_users_files_stay);
    t.run("a file lock has one holder at a time", a_file_lock_has_one_holder_at_a_time);
}
