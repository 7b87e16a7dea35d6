// SPDX-License-Identifier: MIT
// System error texts on their way into a log line: UTF-8 whatever the ANSI code page is, and in
// the user's language. Run once as it comes, and once more (scripts/test-windows) under a German
// locale, where Wine answers in German as a German Windows does.
#include <windows.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/files.h"
#include "base/system_text.h"
#include "check.h"
#include "test_support/temp_dir.h"
#include "tests.h"

namespace {

namespace fs = std::filesystem;
using parvelo::test_support::TempDir;
using wintest::Checker;

bool valid_utf8(const std::string& text) {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                               static_cast<int>(text.size()), nullptr, 0) > 0;
}

bool has_non_ascii(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return true;
        }
    }
    return false;
}

bool german_ui() {
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_GERMAN;
}

// A name that Windows refuses ('<'): "Ungültiger Name" in German, through std::filesystem (a
// hard link, as the share folder makes them: the system category) and through the file layer's
// own calls.
void refused_names_give_utf8_texts(Checker& t) {
    TempDir tmp;
    const fs::path photo = tmp.write("Foto.jpg", "jpeg");
    std::error_code ec;
    fs::create_hard_link(photo, tmp / "Kunde<1>.jpg", ec);
    if (!CHECK(t, ec)) {
        return;
    }
    CHECK(t, ec.category() == std::system_category());
    const std::string text = parvelo::system_text(ec);
    CHECK(t, !text.empty() && valid_utf8(text));

    std::string line;
    try {
        parvelo::files::ReplacingFile file(tmp / "Kunde<1>.zip");
    } catch (const std::exception& e) {
        line = e.what();
    }
    CHECK(t, line.find("Datei kann nicht angelegt werden: ") == 0 && valid_utf8(line));

    if (!german_ui()) {
        std::printf("  (the user interface is not German here: umlauts not checked)\n");
        return;
    }
    // German texts of this error carry an umlaut ("Ungültiger Name", "… für den Dateinamen …").
    CHECK(t, has_non_ascii(text));
    CHECK(t, has_non_ascii(line));
    // What the text would have been: the ANSI code page's bytes, which a UTF-8 log cannot show.
    if (GetACP() != CP_UTF8) {
        CHECK(t, !valid_utf8(ec.message()));
    }
}

// Errors of other categories keep their own text.
void other_categories_keep_their_text(Checker& t) {
    const std::error_code ec = std::make_error_code(std::errc::no_such_file_or_directory);
    CHECK_EQ(t, parvelo::system_text(ec), ec.message());
}

}  // namespace

void run_system_text_tests(Checker& t) {
    t.run("refused names give UTF-8 texts", refused_names_give_utf8_texts);
    t.run("other categories keep their text", other_categories_keep_their_text);
}
