// SPDX-License-Identifier: MIT
#include "workflows/paths.h"

#include <algorithm>
#include <optional>
#include <set>

#include "base/files.h"
#include "base/system_text.h"

namespace parvelo {

namespace fs = std::filesystem;

namespace {

// Components of a path without the empty one that a trailing separator leaves.
std::vector<fs::path> components(const fs::path& p) {
    std::vector<fs::path> parts;
    for (const auto& c : p) {
        if (!c.empty()) {
            parts.push_back(c);
        }
    }
    return parts;
}

bool same_component(const fs::path& a, const fs::path& b) {
    return name_key(a) == name_key(b);
}

// The canonical form, or none with the system's reason in `ec` (a name too long for the file
// system, a loop of links, a folder that may not be read).
std::optional<fs::path> try_canonical(const fs::path& p, std::error_code& ec) {
    const fs::path absolute = fs::absolute(p, ec);
    if (ec) {
        return std::nullopt;
    }
    fs::path result = fs::weakly_canonical(absolute, ec);
    if (ec) {
        return std::nullopt;
    }
    // weakly_canonical keeps a trailing separator of its input; the canonical form has none.
    if (!result.has_filename() && result.has_relative_path()) {
        result = result.parent_path();
    }
    return result;
}

}  // namespace

fs::path canonical_path(const fs::path& p) {
    std::error_code ec;
    auto result = try_canonical(p, ec);
    if (!result) {
        throw PathError("Pfad nicht auflösbar: " + native_text(p) + " (" + system_text(ec) + ")");
    }
    return *result;
}

bool is_inside(const fs::path& inner, const fs::path& outer) {
    const auto in = components(inner);
    const auto out = components(outer);
    if (out.size() > in.size()) {
        return false;
    }
    return std::equal(out.begin(), out.end(), in.begin(), same_component);
}

std::string to_rel(const fs::path& onedrive, const fs::path& local_path) {
    if (onedrive.empty()) {
        throw PathError("Kein OneDrive-Ordner: " + native_text(local_path));
    }
    const fs::path root = canonical_path(onedrive);
    const fs::path path = canonical_path(local_path);
    if (!is_inside(path, root)) {
        throw PathError("Pfad nicht unter OneDrive: " + native_text(path));
    }
    const auto root_parts = components(root);
    const auto parts = components(path);
    std::string rel;
    for (std::size_t i = root_parts.size(); i < parts.size(); ++i) {
        rel += "/" + to_utf8(parts[i]);
    }
    return rel.empty() ? "/" : rel;
}

namespace {

// The components of a recorded drive path, checked to name something under the share area:
// backslashes count as "/", a missing leading "/" is added, the leading "/" is the first
// component, runs of "/" are one separator, "." vanishes and ".." stays. Letter case counts.
std::vector<std::string> share_components(const std::string& rel_path) {
    if (rel_path.empty()) {
        throw PathError("Leerer Pfad");
    }
    std::string text = rel_path;
    std::replace(text.begin(), text.end(), '\\', '/');
    std::vector<std::string> parts{"/"};
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const auto next = std::min(text.find('/', pos), text.size());
        std::string part = text.substr(pos, next - pos);
        if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        pos = next + 1;
    }
    // No file name holds a NUL byte, and the system calls would end the path there: a recorded
    // "/Bilder/Share/missing/../\0/x" would pass every test below and name the share area.
    if (parts.size() < 4 || parts[1] != "Bilder" || parts[2] != "Share" ||
        rel_path.find('\0') != std::string::npos) {
        throw PathError("Ungültiger Freigabe-Pfad: " + rel_path);
    }
    return parts;
}

}  // namespace

std::string share_folder_drive_path(const std::string& rel_path) {
    const auto parts = share_components(rel_path);
    if (parts.size() != 4 || parts[3] == "..") {
        throw PathError("Ungültiger Freigabe-Pfad: " + rel_path);
    }
    return "/" + parts[1] + "/" + parts[2] + "/" + parts[3];
}

bool is_share_folder_path(const std::string& drive_path) {
    try {
        return share_folder_drive_path(drive_path) == drive_path;
    } catch (const PathError&) {
        return false;
    }
}

fs::path ensure_rel_under_share(const fs::path& onedrive, const std::string& rel_path) {
    const auto parts = share_components(rel_path);
    if (onedrive.empty()) {
        // Without a root there is no share area; the working directory never stands in for it.
        throw PathError("Ordner nicht vorhanden: " + rel_path);
    }
    fs::path joined = onedrive;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        joined /= from_utf8(parts[i]);
    }
    std::error_code ec;
    const auto resolved = try_canonical(joined, ec);
    if (!resolved) {
        // Nothing that cannot be resolved can be a share folder.
        throw PathError("Ordner nicht vorhanden: " + native_text(joined) + " (" + system_text(ec) +
                        ")");
    }
    const fs::path& folder = *resolved;
    const fs::path share_area = canonical_path(onedrive / "Bilder" / "Share");
    if (!is_inside(folder, share_area) ||
        components(folder).size() == components(share_area).size()) {
        throw PathError("Pfad nicht unter Share: " + native_text(folder));
    }
    if (!fs::is_directory(folder, ec)) {
        throw PathError("Ordner nicht vorhanden: " + native_text(folder));
    }
    return folder;
}

std::vector<std::string> unrecorded_share_folders(const fs::path& onedrive,
                                                  const std::vector<std::string>& recorded_paths) {
    std::set<fs::path::string_type> recorded;
    for (const auto& rel : recorded_paths) {
        std::string drive_path = rel;
        try {
            drive_path = share_folder_drive_path(rel);
        } catch (const PathError&) {
            // Not a share folder's path: it names none of the folders below either.
        }
        recorded.insert(name_key(from_utf8(drive_path)));
    }
    std::vector<std::string> names;
    if (onedrive.empty()) {
        return names;
    }
    std::error_code ec;
    for (const files::FolderEntry& entry : files::list_folder(onedrive / "Bilder" / "Share", ec)) {
        std::error_code type_ec;
        if (!fs::is_directory(entry.path, type_ec)) {
            continue;
        }
        std::string drive_path;
        try {
            drive_path = to_rel(onedrive, entry.path);
        } catch (const PathError&) {
            continue;
        }
        if (recorded.count(name_key(from_utf8(drive_path))) == 0) {
            names.push_back(to_utf8(entry.path.filename()));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string unrecorded_share_folders_line(const std::vector<std::string>& names) {
    constexpr std::size_t NAMED = 3;
    std::string listed;
    for (std::size_t i = 0; i < names.size() && i < NAMED; ++i) {
        listed += (i > 0 ? ", " : "") + names[i];
    }
    if (names.size() > NAMED) {
        listed += " und " + std::to_string(names.size() - NAMED) + " weitere";
    }
    return "Freigabe-Ordner ohne Eintrag im Verlauf: " + std::to_string(names.size()) + " (" +
           listed + ") – in OneDrive unter Bilder/Share prüfen und bei Bedarf löschen.";
}

std::vector<fs::path> photos_in_root(const fs::path& onedrive, const std::vector<fs::path>& files) {
    std::vector<fs::path> taken;
    if (onedrive.empty()) {
        return taken;
    }
    const fs::path root = canonical_path(onedrive);
    // Canonical paths, so a photo named twice, or once through a link, has the same text.
    std::set<std::string> seen;
    for (const auto& file : files) {
        std::error_code ec;
        const auto canonical = try_canonical(file, ec);
        if (!canonical) {
            continue;
        }
        if (is_inside(*canonical, root) && has_supported_extension(*canonical) &&
            seen.insert(native_text(*canonical)).second) {
            taken.push_back(*canonical);
        }
    }
    return taken;
}

}  // namespace parvelo
