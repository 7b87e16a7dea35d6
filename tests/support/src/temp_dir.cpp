// SPDX-License-Identifier: MIT
#include "test_support/temp_dir.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "base/utf8.h"

namespace parvelo::test_support {

std::filesystem::path TempDir::write(const std::filesystem::path& name,
                                     const std::string& text) const {
    const auto file = path() / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(to_utf8(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace parvelo::test_support
