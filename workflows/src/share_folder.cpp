// SPDX-License-Identifier: MIT
#include "workflows/share_folder.h"

#include <algorithm>
#include <iomanip>
#include <set>
#include <sstream>

#include "base/files.h"
#include "base/system_text.h"
#include "base/utf8.h"
#include "imaging/imaging.h"
#include "workflows/paths.h"
#include "workflows/time_text.h"

namespace fs = std::filesystem;

namespace parvelo {

namespace {

// White space as Unicode defines it, plus the information separators 0x1C–0x1F, which text
// trimming also removes.
bool is_unicode_space(char32_t c) {
    // Both ends of each range are included. The zero-width space 0x200B lies just past 0x200A and
    // so counts as text.
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string in_user_words(files::WriteProblem problem) {
    switch (problem) {
        case files::WriteProblem::no_space:
            return "der Datenträger ist voll";
        case files::WriteProblem::refused:
            return "das Schreiben wurde verweigert";
        case files::WriteProblem::other:
            break;
    }
    return "beim Schreiben trat ein Fehler auf";
}

// "Dateien kopiert: 3 (als Klon des Dateisystems, ohne Platz zu belegen)", and so on: how the
// copies were made, since a clone costs no room and a plain copy does.
std::string copies_counted(int cloned, int copied) {
    std::string line = "Dateien kopiert: " + std::to_string(cloned + copied);
    // With 2 clones and 1 copy neither short form applies and both numbers are named after the
    // total of 3. With no files at all, cloned is 0 and the line speaks of plain copies.
    if (cloned > 0 && copied == 0) {
        return line + " (als Klon des Dateisystems, ohne zusätzlichen Platz)";
    }
    if (cloned == 0) {
        return line + " (einfache Kopien)";
    }
    return line + " (" + std::to_string(cloned) + " als Klon des Dateisystems, " +
           std::to_string(copied) + " als einfache Kopie)";
}

}  // namespace

// Gives how many bytes of customer text fit, so that both the folder's name and the paths of the
// previews inside it stay within their limits. Counting UTF-8 bytes is the stricter measure, since
// a text never has more UTF-16 units than bytes.
std::size_t customer_text_limit(const fs::path& base_share) {
    // "_20240305_090407_012345"
    constexpr std::size_t STAMP = 1 + 22;
    // A separator, "preview", another separator and a photo's name of up to 56 characters.
    constexpr std::size_t CONTENTS = 1 + 7 + 1 + 56;
    const std::size_t by_name = LONGEST_NAME - STAMP;
    const std::size_t base = to_utf8(base_share).size() + 1;
    const std::size_t longest = files::longest_path();
    // The comparison comes first because these are unsigned numbers and a negative difference
    // would wrap to a huge limit. With a longest path of 259 and a base of 60 bytes plus
    // separator, 259 - 61 - 23 - 65 leaves 110; a base too long for that gives 0.
    const std::size_t by_path =
        longest > base + STAMP + CONTENTS ? longest - base - STAMP - CONTENTS : 0;
    return std::min(by_name, by_path);
}

std::string cut_to_bytes(const std::string& utf8, std::size_t limit) {
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < utf8.size();) {
        const CodePoint c = code_point_at(utf8, pos);
        // A character that would cross the limit is left out whole. "aé" cut to 2 bytes gives "a",
        // because é needs bytes 2 and 3. The loop relies on a length of at least 1, also for
        // invalid bytes.
        if (pos + c.length > limit) {
            break;
        }
        pos += c.length;
        end = pos;
    }
    return utf8.substr(0, end);
}

std::string folder_failure_reason(const std::error_code& ec, const fs::path& folder) {
    const auto utf16_units = [](const std::string& utf8) {
        std::size_t units = 0;
        for (std::size_t pos = 0; pos < utf8.size();) {
            const CodePoint c = code_point_at(utf8, pos);
            // Characters above 0xFFFF take a surrogate pair in UTF-16, so an emoji such as 😀
            // counts 2 and é counts 1.
            units += c.valid && c.value > 0xFFFF ? 2 : 1;
            pos += c.length;
        }
        return units;
    };
    // The lengths are measured as well as the error code, and before the other codes, so an
    // overlong name is reported as such even when the system gave a different error.
    if (ec == std::errc::filename_too_long ||
        utf16_units(to_utf8(folder.filename())) > LONGEST_NAME ||
        utf16_units(to_utf8(folder)) > files::longest_path()) {
        return "der Name ist zu lang";
    }
    if (ec == std::errc::invalid_argument || ec == std::errc::illegal_byte_sequence) {
        return "der Name ist dort nicht erlaubt";
    }
    if (ec == std::errc::no_space_on_device) {
        return "der Datenträger ist voll";
    }
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
        ec == std::errc::read_only_file_system) {
        return "kein Zugriff, dort darf nicht geschrieben werden";
    }
    if (ec == std::errc::not_a_directory || ec == std::errc::file_exists) {
        return "eine Datei steht im Weg";
    }
    // Empty means that no reason is known; assemble_share_folder then logs only the system's own
    // text.
    return {};
}

std::string trim_unicode_space(const std::string& utf8) {
    std::size_t begin = 0;
    std::size_t end = 0;  // one past the last character that is not white space
    bool seen_text = false;
    for (std::size_t pos = 0; pos < utf8.size();) {
        // A byte that is no character counts as text.
        const CodePoint c = code_point_at(utf8, pos);
        if (!c.valid || !is_unicode_space(c.value)) {
            if (!seen_text) {
                begin = pos;
                seen_text = true;
            }
            // The end moves along with each character that is text, so inner white space stays and
            // one forward pass is enough. For " a b " begin is 1 and end is 4, which gives "a b".
            end = pos + c.length;
        }
        pos += c.length;
    }
    return seen_text ? utf8.substr(begin, end - begin) : std::string{};
}

std::string safe_name_part(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        // Testing single bytes is enough: in UTF-8 the bytes of a multi-byte character are all
        // 0x80 or above and match none of these. "A/B: x" becomes "A_B_ x".
        const bool refused = c < 0x20 || c == 0x7F ||
                             std::string_view("\\/:*?\"<>|#%").find(ch) != std::string_view::npos;
        out.push_back(refused ? '_' : ch);
    }
    // Windows drops dots and spaces at the end of a name, so the folder on disk would otherwise
    // differ from the name built here.
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) {
        out.pop_back();
    }
    return out;
}

std::string folder_timestamp(std::chrono::system_clock::time_point t) {
    // floor rounds towards the past even before the epoch, which keeps the microseconds between 0
    // and 999999. They are padded to six digits, so 12345 is written as "012345".
    const auto secs = std::chrono::floor<std::chrono::seconds>(t);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t - secs).count();
    std::ostringstream out;
    out << time_text(secs, "%Y%m%d_%H%M%S", false) << '_' << std::setw(6) << std::setfill('0')
        << micros;
    return out.str();
}

std::string share_folder_name(const std::string& customer, const std::string& stamp) {
    // Trailing dots that safe_name_part takes off may uncover white space, which goes too.
    std::string text = trim_unicode_space(customer);
    // Repeats until a pass changes nothing. "Abc", a no-break space and a dot first lose the dot,
    // then the uncovered space, and the next pass finds "Abc" settled. An empty text skips the
    // loop.
    for (std::string before; text != before;) {
        before = text;
        text = trim_unicode_space(safe_name_part(text));
    }
    return (text.empty() ? std::string("Freigabe") : text) + "_" + stamp;
}

// Returns nothing only when the folder cannot be made. A photo or preview that fails is logged,
// and the folder is still returned.
std::optional<fs::path> assemble_share_folder(const AssembleInput& in, const Log& log) {
    const fs::path folder =
        in.base_share / from_utf8(share_folder_name(in.customer, folder_timestamp(in.started)));
    const std::string shown = native_text(folder);

    std::error_code ec;
    fs::create_directories(folder, ec);
    // If is_directory itself fails, it sets ec and the last test is false, so that error is kept.
    // Only a clean "no" is turned into not_a_directory.
    if (!ec && !fs::is_directory(folder, ec) && !ec) {
        ec = std::make_error_code(std::errc::not_a_directory);
    }
    if (ec) {
        const std::string reason = folder_failure_reason(ec, folder);
        log("Ordner konnte nicht erstellt werden" + (reason.empty() ? "" : ", " + reason) + ": " +
            shown + " (" + system_text(ec) + ")");
        return std::nullopt;
    }

    // Two photos of the same name from different folders both get in: the later one as
    // "{stem} (2){ext}", its preview as "{stem} (2).webp".
    std::set<fs::path::string_type> planned;
    // The photos that are in the share, and their names there: only they get a preview.
    std::vector<fs::path> linked_photos;
    // Runs parallel to linked_photos: both grow together at the end of the loop, and
    // render_previews receives them as a pair.
    std::vector<fs::path> names;
    std::string not_linked;  // "a.jpg (why); b.jpg (why)"
    int cloned = 0;
    int copied = 0;
    for (const auto& source : in.photos) {
        const std::string file = to_utf8(source.filename());
        const std::string stem = stem_of(source);
        // The extension is whatever follows the stem in the file name, so the stem must be a
        // prefix of it. A candidate is taken if this run has planned it or the folder holds it.
        const std::string name =
            free_name(stem, file.substr(stem.size()), [&](const std::string& candidate) {
                const fs::path n = from_utf8(candidate);
                std::error_code ec;
                // symlink_status does not follow links, so a link whose target is gone still
                // occupies its name.
                return planned.count(name_key(n)) != 0 ||
                       fs::exists(fs::symlink_status(folder / n, ec));
            });
        // Reserved before the file is made, and kept if that fails: a second "a.jpg" becomes "a
        // (2).jpg" even when the first could not be copied.
        planned.insert(name_key(from_utf8(name)));

        if (in.copies) {
            try {
                const files::CopyKind kind =
                    files::copy_file_cheaply(source, folder / from_utf8(name));
                // The conditional yields the counter itself, not its value, so the increment lands
                // on cloned or copied.
                ++(kind == files::CopyKind::clone ? cloned : copied);
            } catch (const std::exception& e) {
                log("Fehler beim Kopieren " + file + ": " + e.what());
                continue;
            }
        } else {
            std::error_code link_ec;
            fs::create_hard_link(source, folder / from_utf8(name), link_ec);
            if (link_ec) {
                log("Fehler beim Verlinken " + file + ": Hardlink nicht angelegt (" +
                    system_text(link_ec) + ")");
                not_linked +=
                    (not_linked.empty() ? "" : "; ") + file + " (" + system_text(link_ec) + ")";
                // Skipping the rest keeps this photo out of both lists, so no preview is made for
                // a picture that is not in the share.
                continue;
            }
        }
        linked_photos.push_back(source);
        names.push_back(from_utf8(name));
    }
    log(in.copies
            ? "Ordner erstellt: " + shown + " | " + copies_counted(cloned, copied)
            : "Ordner erstellt: " + shown + " | Dateien verlinkt: " + std::to_string(names.size()) +
                  (not_linked.empty() ? std::string() : " | nicht verlinkt: " + not_linked));

    try {
        imaging::RunOptions run;
        run.progress = in.progress;
        // The names used in the share are passed along with the sources, so a preview matches its
        // renamed photo.
        const auto report = imaging::render_previews(linked_photos, names, folder / "preview", run);
        if (report.first_failure) {
            log("Vorschauen fehlen: " + std::to_string(report.unwritten) + " von " +
                std::to_string(report.previews) + " konnten nicht geschrieben werden, " +
                in_user_words(report.first_failure->problem()) + " (" +
                report.first_failure->reason() + ")");
        }
    } catch (const std::exception& e) {
        log(std::string("Preview-Erstellung fehlgeschlagen: ") + e.what());
    }
    return folder;
}

std::size_t remove_share_area_leftovers(const fs::path& base_share, const Log& log) noexcept {
    // Without a OneDrive folder the share area is a relative path that means nothing.
    if (!base_share.is_absolute()) {
        return 0;
    }
    try {
        std::size_t removed = 0;
        std::error_code ec;
        for (const files::FolderEntry& entry : files::list_folder(base_share, ec)) {
            // Real folders only: a link or junction is not followed out of the share area.
            if (entry.kind != files::FolderEntry::Kind::folder) {
                continue;
            }
            removed += files::remove_leftovers(entry.path);
            std::error_code type_ec;
            const fs::path preview = entry.path / "preview";
            // As with the entries above, a link called "preview" is not followed; only a real
            // folder is cleaned.
            if (fs::is_directory(fs::symlink_status(preview, type_ec))) {
                removed += files::remove_leftovers(preview);
            }
        }
        if (removed > 0) {
            log("Aufgeräumt: " + std::to_string(removed) +
                " unvollständige Datei(en) früherer Exporte und Vorschauen entfernt.");
        }
        return removed;
    } catch (const std::exception&) {
        return 0;  // the next start tries again
    }
}

}  // namespace parvelo
