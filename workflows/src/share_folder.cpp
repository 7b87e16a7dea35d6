// SPDX-License-Identifier: MIT
#include "workflows/share_folder.h"

#include <iomanip>
#include <set>
#include <sstream>

#include "base/files.h"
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

}  // namespace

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
        const bool refused = c < 0x20 || c == 0x7F ||
                             std::string_view("\\/:*?\"<>|#%").find(ch) != std::string_view::npos;
        out.push_back(refused ? '_' : ch);
    }
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) {
        out.pop_back();
    }
    return out;
}

std::string folder_timestamp(std::chrono::system_clock::time_point t) {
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
    for (std::string before; text != before;) {
        before = text;
        text = trim_unicode_space(safe_name_part(text));
    }
    return (text.empty() ? std::string("Freigabe") : text) + "_" + stamp;
}

std::optional<fs::path> assemble_share_folder(const AssembleInput& in, const Log& log) {
    const fs::path folder =
        in.base_share / from_utf8(share_folder_name(in.customer, folder_timestamp(in.started)));
    const std::string shown = native_text(folder);

    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) {
        log("Ordner konnte nicht erstellt werden: " + shown + " (" +
            (ec ? ec.message() : std::string("kein Ordner")) + ")");
        return std::nullopt;
    }

    // Two photos of the same name from different folders both get in: the later one as
    // "{stem} (2){ext}", its preview as "{stem} (2).webp".
    std::set<fs::path::string_type> planned;
    // The photos that are in the share, and their names there: only they get a preview.
    std::vector<fs::path> linked_photos;
    std::vector<fs::path> names;
    std::string not_linked;  // "a.jpg (why); b.jpg (why)"
    for (const auto& source : in.photos) {
        const std::string file = to_utf8(source.filename());
        const std::string stem = stem_of(source);
        const std::string name =
            free_name(stem, file.substr(stem.size()), [&](const std::string& candidate) {
                const fs::path n = from_utf8(candidate);
                std::error_code ec;
                return planned.count(name_key(n)) != 0 ||
                       fs::exists(fs::symlink_status(folder / n, ec));
            });
        planned.insert(name_key(from_utf8(name)));

        std::error_code link_ec;
        fs::create_hard_link(source, folder / from_utf8(name), link_ec);
        if (link_ec) {
            log("Fehler beim Verlinken " + file + ": Hardlink nicht angelegt (" +
                link_ec.message() + ")");
            not_linked += (not_linked.empty() ? "" : "; ") + file + " (" + link_ec.message() + ")";
            continue;
        }
        linked_photos.push_back(source);
        names.push_back(from_utf8(name));
    }
    log("Ordner erstellt: " + shown + " | Dateien verlinkt: " + std::to_string(names.size()) +
        (not_linked.empty() ? std::string() : " | nicht verlinkt: " + not_linked));

    try {
        imaging::RunOptions run;
        run.progress = in.progress;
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
        for (fs::directory_iterator it(base_share, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            // Real folders only: a link is not followed out of the share area.
            if (!fs::is_directory(it->symlink_status(type_ec))) {
                continue;
            }
            removed += files::remove_leftovers(it->path());
            const fs::path preview = it->path() / "preview";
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
