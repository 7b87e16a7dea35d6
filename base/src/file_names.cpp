// SPDX-License-Identifier: MIT
#include "base/file_names.h"

#include <algorithm>
#include <cctype>

#include "base/utf8.h"

namespace parvelo {

// Splits file names into stem and extension, checks the extension against SUPPORTED and finds a
// name not yet taken. extension_of alone decides where a name is cut, and the others build on it.
std::string extension_of(const std::filesystem::path& name) {
    const std::string n = to_utf8(name.filename());
    const auto dot = n.rfind('.');
    // "README", ".profile" and "name." have no extension; "a.tar.GZ" gives ".gz".
    if (dot == std::string::npos || dot == 0 || dot + 1 == n.size()) {
        return {};
    }
    std::string ext = n.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

std::string stem_of(const std::filesystem::path& name) {
    const std::string n = to_utf8(name.filename());
    const std::string ext = extension_of(name);
    // Lowercasing byte by byte keeps the length, so the size fits the original name.
    return n.substr(0, n.size() - ext.size());
}

bool has_supported_extension(const std::filesystem::path& name) {
    const std::string ext = extension_of(name);
    return std::find(SUPPORTED.begin(), SUPPORTED.end(), ext) != SUPPORTED.end();
}

std::string free_name(const std::string& stem, const std::string& ext,
                      const std::function<bool(const std::string&)>& taken) {
    std::string name = stem + ext;
    // For "a" and ".pdf" it tries "a.pdf", "a (2).pdf", "a (3).pdf" until one is free.
    for (int n = 2; taken(name); ++n) {
        name = stem + " (" + std::to_string(n) + ")" + ext;
    }
    return name;
}

}  // namespace parvelo
