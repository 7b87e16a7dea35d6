// SPDX-License-Identifier: MIT
#pragma once
// What the two implementations of the file layer share.
#include <filesystem>
#include <string>

#include "base/files.h"

namespace parvelo::files::detail {

// `prefix` and a random number: a name that most likely does not exist yet.
std::string random_name(const std::string& prefix);

// The system's temporary folder, absolute and without symbolic links.
std::filesystem::path temp_base();

// Throws the layer's error: "what: path (reason)".
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path,
                       const std::string& reason);
// The same as a WriteError.
[[noreturn]] void fail_write(const std::string& what, const std::filesystem::path& path,
                             const std::string& reason, WriteProblem problem);

}  // namespace parvelo::files::detail
