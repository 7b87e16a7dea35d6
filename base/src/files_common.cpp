// SPDX-License-Identifier: MIT
// The parts of the file layer that standard C++ can do on every platform.
#include <random>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "base/files.h"
#include "base/system_text.h"
#include "base/utf8.h"
#include "files_internal.h"

namespace parvelo::files {

namespace detail {

// Makes the names of temporary files and recognises them again when they are left behind.
// temp_name_beside puts together prefix, target name, random number and suffix; is_leftover_name
// takes the same parts off again, so the two must change together. remove_leftovers deletes by
// that test. The rest turns failures into exceptions and ties a private temporary folder to the
// life of a TempFolder.
std::string random_name(const std::string& prefix) {
    // One generator per thread needs no lock. The remainder below has at most nine digits, the
    // limit that drop_number accepts.
    thread_local std::mt19937_64 random(std::random_device{}());
    return prefix + std::to_string(random() % 1000000000);
}

std::filesystem::path temp_base() {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (!error) {
        // Skipped after a failure, so that error still holds the first reason.
        base = std::filesystem::canonical(base, error);
    }
    if (error) {
        fail("Temporärer Ordner kann nicht angelegt werden", base, system_text(error));
    }
    return base;
}

void fail(const std::string& what, const std::filesystem::path& path, const std::string& reason) {
    throw std::runtime_error(what + ": " + native_text(path) + " (" + reason + ")");
}

void fail_write(const std::string& what, const std::filesystem::path& path,
                const std::string& reason, WriteProblem problem) {
    throw WriteError(what + ": " + native_text(path) + " (" + reason + ")", problem, reason);
}

}  // namespace detail

namespace {

constexpr std::string_view LEFTOVER_PREFIX = "~$parvelo-";
constexpr std::string_view LEFTOVER_SUFFIX = ".tmp";

bool is_digits(std::string_view text, std::size_t min, std::size_t max) {
    return text.size() >= min && text.size() <= max &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Takes ".{1 to 9 digits}" (random_name's number) off the end; false when it is not there.
bool drop_number(std::string_view& name) {
    const auto dot = name.rfind('.');
    // A dot at the very end leaves no digits and fails the minimum of one.
    if (dot == std::string_view::npos || !is_digits(name.substr(dot + 1), 1, 9)) {
        return false;
    }
    name = name.substr(0, dot);
    return true;
}

// Takes off the ".XXXXXX" (POSIX) or ".xxxxxxxx" (Windows) that libzip appends to the name of
// the archive for the file it writes first, when it is there.
void drop_libzip_suffix(std::string_view& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return;
    }
    const std::string_view tail = name.substr(dot + 1);
    constexpr std::string_view alnum =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    if ((tail.size() == 6 || tail.size() == 8) &&
        tail.find_first_not_of(alnum) == std::string_view::npos) {
        name = name.substr(0, dot);
    }
}

// "~$parvelo-a.pdf.42.tmp.Ab12Cd" loses the prefix, then ".Ab12Cd", ".tmp" and ".42", which leaves
// "a.pdf".
bool is_current_leftover(std::string_view name) {
    if (!name.starts_with(LEFTOVER_PREFIX)) {
        return false;
    }
    name.remove_prefix(LEFTOVER_PREFIX.size());
    if (!name.ends_with(LEFTOVER_SUFFIX)) {
        drop_libzip_suffix(name);
    }
    if (!name.ends_with(LEFTOVER_SUFFIX)) {
        return false;
    }
    name.remove_suffix(LEFTOVER_SUFFIX.size());
    // Something of the target's name must remain: "~$parvelo-.42.tmp" is not accepted.
    return drop_number(name) && !name.empty();
}

// Accepts the form without the prefix and suffix, such as ".a.pdf.42".
bool is_earlier_leftover(std::string_view name) {
    if (!name.starts_with('.')) {
        return false;
    }
    name.remove_prefix(1);
    std::string_view with_libzip = name;
    drop_libzip_suffix(with_libzip);
    // A number of six or eight digits also looks like libzip's ending, so both readings are tried:
    // ".a.pdf.123456" matches only as it stands, ".a.pdf.42.Ab12Cd" only once shortened.
    for (std::string_view rest : {name, with_libzip}) {
        if (drop_number(rest) && rest.size() > 4 &&
            (rest.ends_with(".pdf") || rest.ends_with(".zip") || rest.ends_with(".webp"))) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The name lies in the target's own folder, so the later rename does not cross file systems.
// "a.pdf" may give "~$parvelo-a.pdf.42.tmp".
std::filesystem::path temp_name_beside(const std::filesystem::path& target) {
    std::string prefix(LEFTOVER_PREFIX);
    prefix += to_utf8(target.filename());
    prefix += '.';
    std::string name = detail::random_name(prefix);
    name += LEFTOVER_SUFFIX;
    return target.parent_path() / from_utf8(name);
}

bool is_leftover_name(const std::filesystem::path& name) {
    try {
        const std::string text = to_utf8(name.filename());
        return is_current_leftover(text) || is_earlier_leftover(text);
    } catch (const std::exception&) {
        return false;  // a name that is no text (Windows) is none of ours
    }
}

// Looks at the folder itself, not its subfolders. A file that cannot be deleted is passed over and
// not counted; a folder that cannot be listed gives zero.
std::size_t remove_leftovers(const std::filesystem::path& folder) {
    std::size_t removed = 0;
    std::error_code error;
    for (const FolderEntry& entry : list_folder(folder, error)) {
        std::error_code ignored;
        // A link named like a leftover is no leftover, and its target stays.
        if (entry.kind == FolderEntry::Kind::file && is_leftover_name(entry.path.filename()) &&
            std::filesystem::remove(entry.path, ignored)) {
            ++removed;
        }
    }
    return removed;
}

// Finds out by doing: constructing the probe creates a real temporary file, so a missing folder or
// a refused write shows as an exception.
bool can_create_files_in(const std::filesystem::path& folder) {
    try {
        const ReplacingFile probe(folder / "parvelo.probe");  // never committed: it leaves nothing
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

TempFolder::TempFolder(const std::string& prefix) : path_(make_private_temp_folder(prefix)) {}

TempFolder::~TempFolder() {
    // Errors are dropped because a destructor must not throw. remove_all deletes links themselves,
    // not what they point to.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace parvelo::files
