#include "test_support/temp_dir.h"

#include <fstream>
#include <iterator>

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

}  // namespace parvelo::test_support
