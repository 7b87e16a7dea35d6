// The parts of the file layer that standard C++ can do on every platform.
#include <system_error>

#include "base/files.h"

namespace parvelo::files {

TempFolder::TempFolder(const std::string& prefix) : path_(make_private_temp_folder(prefix)) {}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace parvelo::files
