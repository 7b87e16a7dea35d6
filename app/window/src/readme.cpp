// SPDX-License-Identifier: MIT
#include "window/readme.h"

#include <QCoreApplication>

#include "base/utf8.h"

namespace parvelo {

// Looks for the README in the program's own folder, then under share/doc/parvelo beside that
// folder, so that /usr/bin leads to /usr/share/doc/parvelo.
std::optional<std::filesystem::path> readme_beside(const std::filesystem::path& program_dir) {
    const std::filesystem::path candidates[] = {
        program_dir / "README.md",
        program_dir.parent_path() / "share" / "doc" / "parvelo" / "README.md",
    };
    for (const auto& candidate : candidates) {
        std::error_code ec;
        // With an error_code, a path that cannot be examined counts as absent instead of throwing.
        if (std::filesystem::is_regular_file(candidate, ec)) {
            return candidate.lexically_normal();
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> installed_readme() {
    return readme_beside(from_utf8(QCoreApplication::applicationDirPath().toStdString()));
}

}  // namespace parvelo
