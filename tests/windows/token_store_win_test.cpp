// SPDX-License-Identifier: MIT
// The DPAPI token store for real: a record round trip in a folder whose name needs the wide API,
// nothing readable in the file, and clear errors for files it cannot unprotect.
#include <windows.h>

#include <dpapi.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "base/win_text.h"
#include "check.h"
#include "oauth/token_store.h"
#include "test_support/temp_dir.h"
#include "tests.h"

namespace {

namespace fs = std::filesystem;
using parvelo::test_support::read_file;
using parvelo::win::widen;
using wintest::Checker;

const std::string RECORD =
    R"({"access_token":"eyJ0eXAi.SECRET-access-Grüße","refresh_token":"M.R3_BAY.secret-refresh",)"
    R"("expires_at":1735689600,"scope":"Files.ReadWrite"})";

void write_bytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// The same text as UTF-16LE bytes, in case something stored it wide.
std::string utf16_bytes(const std::string& text) {
    const std::wstring wide = widen(text);
    return {reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t)};
}

// A DPAPI blob this user can make but the store must not accept: other entropy stands in for
// another user's key, which Wine cannot provide.
std::string foreign_blob(const std::string& record) {
    std::string copy = record;
    char other[] = "another user";
    DATA_BLOB in{static_cast<DWORD>(copy.size()), reinterpret_cast<BYTE*>(copy.data())};
    DATA_BLOB entropy{static_cast<DWORD>(sizeof other - 1), reinterpret_cast<BYTE*>(other)};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
        throw std::runtime_error("CryptProtectData failed");
    }
    std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return blob;
}

// %LOCALAPPDATA% pointed at a fresh folder with text outside code page 1252 in its name.
class LocalAppData {
  public:
    LocalAppData() {
        const DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
        if (size > 0) {
            std::wstring old(size, L'\0');
            old.resize(GetEnvironmentVariableW(L"LOCALAPPDATA", old.data(), size));
            old_ = old;
        }
        SetEnvironmentVariableW(L"LOCALAPPDATA", dir_.path().c_str());
    }
    ~LocalAppData() { SetEnvironmentVariableW(L"LOCALAPPDATA", old_ ? old_->c_str() : nullptr); }
    LocalAppData(const LocalAppData&) = delete;
    LocalAppData& operator=(const LocalAppData&) = delete;
    const fs::path& path() const { return dir_.path(); }

  private:
    const parvelo::test_support::TempDir dir_{"Lokal Grüße Ω 漢 "};
    std::optional<std::wstring> old_;
};

void record_round_trip_leaves_no_clear_text(Checker& t) {
    const LocalAppData app_data;
    const auto store = parvelo::oauth::make_protected_token_store("wine-test");
    CHECK(t, !store->load().has_value());

    store->save(R"({"access_token":"old"})");
    store->save(RECORD);
    const std::optional<std::string> loaded = store->load();
    if (CHECK(t, loaded.has_value())) {
        CHECK_EQ(t, *loaded, RECORD);
    }
    // A second store object reads the same file: nothing was kept in memory.
    const std::optional<std::string> again =
        parvelo::oauth::make_protected_token_store("wine-test")->load();
    CHECK(t, again.has_value() && *again == RECORD);

    const fs::path file = app_data.path() / L"Parvelo" / L"wine-test.bin";
    if (CHECK(t, fs::exists(file))) {
        const std::string bytes = read_file(file);
        for (const std::string secret : {"SECRET-access", "secret-refresh", "access_token"}) {
            CHECK(t, !contains(bytes, secret) && !contains(bytes, utf16_bytes(secret)));
        }
    }
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry :
         fs::directory_iterator(app_data.path() / L"Parvelo")) {
        ++entries;
    }
    CHECK_EQ(t, entries, std::size_t{1});  // no temp file left behind
}

void unreadable_files_give_a_clear_error(Checker& t) {
    const LocalAppData app_data;
    const auto store = parvelo::oauth::make_protected_token_store("wine-test");
    store->save(RECORD);
    const fs::path file = app_data.path() / L"Parvelo" / L"wine-test.bin";
    const std::string good = read_file(file);

    std::string flipped = good;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5A);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"another user's blob", foreign_blob(RECORD)},
        {"a flipped byte", flipped},
        {"cut in half", good.substr(0, good.size() / 2)},
        {"empty", ""},
        {"not DPAPI at all", RECORD},
    };
    for (const auto& c : cases) {
        write_bytes(file, c.bytes);
        std::string message;
        try {
            store->load();
        } catch (const parvelo::oauth::Error& e) {
            message = e.what();
        }
        std::printf("  %s: %s\n", c.name, message.c_str());
        t.check(contains(message, store->name()) && contains(message, "wine-test.bin"),
                "load() fails naming the store and the file", __FILE__, __LINE__, c.name);
        // The file is reported, not removed: the next sign-in replaces it.
        t.check(read_file(file) == c.bytes, "file left as it was", __FILE__, __LINE__, c.name);
    }
    store->save(RECORD);
    CHECK(t, store->load() == std::optional<std::string>(RECORD));
}

}  // namespace

void run_token_store_tests(Checker& t) {
    t.run("token record round trip leaves no clear text", record_round_trip_leaves_no_clear_text);
    t.run("unreadable token files give a clear error", unreadable_files_give_a_clear_error);
}
