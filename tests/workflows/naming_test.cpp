// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <ctime>

#include "workflows/drive_sign_in.h"
#include "workflows/share_folder.h"
#include "workflows/sharing.h"

namespace parvelo {

namespace {

using namespace std::chrono;

// The line is built from whichever of name and address is present. When the drive reports the
// address as the name too, it is printed once, without the brackets that follow a real name, and
// an owner with neither still gets a full sentence.
TEST(AccountLine, NamesTheOwnerAsTheDriveReportsIt) {
    const std::pair<graph::DriveOwner, const char*> cases[] = {
        {{"Jörg Müller", "joerg@example.org"},
         "Angemeldet bei OneDrive als Jörg Müller (joerg@example.org)."},
        {{"Jörg Müller", ""}, "Angemeldet bei OneDrive als Jörg Müller."},
        {{"", "joerg@example.org"}, "Angemeldet bei OneDrive als joerg@example.org."},
        {{"joerg@example.org", "joerg@example.org"},
         "Angemeldet bei OneDrive als joerg@example.org."},
        {{"", ""}, "Angemeldet bei OneDrive (das Konto nennt keinen Namen)."},
    };
    for (const auto& [owner, line] : cases) {
        EXPECT_EQ(signed_in_line(owner), line) << owner.name << " " << owner.email;
    }
}

// Trimming works on both ends, and each forbidden character becomes one underscore, so ">|*?"
// turns into four. Trailing dots and spaces go as well, while leading dots stay: "../x" gives
// ".._x". Text with nothing left, such as "...", falls back to "Freigabe".
TEST(CustomerText, TrimsUnicodeSpaceAndKeepsTheNameInOneFolder) {
    struct Case {
        const char* typed;
        const char* name_part;  // what goes before "_{stamp}"
    };
    for (const Case& c : {
             Case{"  Kunde A  ", "Kunde A"},
             Case{"\u00a0\u2003Kunde\u00a0A\u3000\t\n", "Kunde\u00a0A"},
             Case{"", "Freigabe"},
             Case{" \u00a0 ", "Freigabe"},
             Case{"../x", ".._x"},
             Case{"a/b\\c", "a_b_c"},
             Case{"Müller: \"Süd\" <Nord>|*?", "Müller_ _Süd_ _Nord____"},
             Case{"Ende. . ", "Ende"},
             Case{"...", "Freigabe"},
             Case{"Zeile\x01Zwei", "Zeile_Zwei"},
             // Work and school drives do not sync names with these.
             Case{"Nr. #12 zu 100%", "Nr. _12 zu 100_"},
             Case{"Café Ωmega", "Café Ωmega"},
             // Bytes that are no character are text, even where they would spell a space.
             Case{"\xA0Kunde\xC0\xA0 ", "\xA0Kunde\xC0\xA0"},
         }) {
        EXPECT_EQ(share_folder_name(c.typed, "20240305_090407_012345"),
                  std::string(c.name_part) + "_20240305_090407_012345")
            << c.typed;
    }
}

TEST(Stamps, FolderStampAndRecordTimeAreLocalTime) {
    std::tm parts{};
    parts.tm_year = 2024 - 1900;
    parts.tm_mon = 2;
    parts.tm_mday = 5;
    parts.tm_hour = 9;
    parts.tm_min = 4;
    parts.tm_sec = 7;
    // A value of -1 lets mktime decide whether daylight saving applies, so the local time comes
    // back unchanged in whatever zone the test runs.
    parts.tm_isdst = -1;
    // The 12345 microseconds must appear padded to six digits, as "012345"; the record time drops
    // them.
    const auto t = system_clock::from_time_t(std::mktime(&parts)) + microseconds(12345);
    EXPECT_EQ(folder_timestamp(t), "20240305_090407_012345");
    EXPECT_EQ(local_iso_seconds(t), "2024-03-05T09:04:07");
}

TEST(Stamps, ExpiryIsUtcDaysAheadWithMicrosecondsCut) {
    // One microsecond before midnight: rounding up would give 8 February for seven days. Thirty
    // days from 31 January end on 1 March because February 2024 has 29 days.
    const auto t = sys_days{year{2024} / 1 / 31} + hours(23) + minutes(59) + seconds(59) +
                   microseconds(999999);
    EXPECT_EQ(expiration_for_index(0, t), std::nullopt);            // "Kein"
    EXPECT_EQ(expiration_for_index(1, t), "2024-02-07T23:59:59Z");  // "7 Tage"
    EXPECT_EQ(expiration_for_index(2, t), "2024-03-01T23:59:59Z");  // "30 Tage"
    EXPECT_EQ(link_type_for_index(0), "view");
    EXPECT_EQ(link_type_for_index(1), "edit");
    // An index below the list gives "view", not "edit".
    EXPECT_EQ(link_type_for_index(-1), "view");
}

}  // namespace
}  // namespace parvelo
