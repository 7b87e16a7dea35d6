// SPDX-License-Identifier: MIT
#pragma once
// The README that comes with the program, for the setup dialog's help link: beside the program
// on Windows and in the build tree, in the package's documentation folder on Linux.
#include <filesystem>
#include <optional>

namespace parvelo {

// The README for a program in `program_dir`, or none when none was installed with it.
std::optional<std::filesystem::path> readme_beside(const std::filesystem::path& program_dir);

// The same for the running program.
std::optional<std::filesystem::path> installed_readme();

}  // namespace parvelo
