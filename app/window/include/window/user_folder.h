// SPDX-License-Identifier: MIT
#pragma once
// The user's own folder for settings, history and the plain token file, used with --user-folder:
// $XDG_CONFIG_HOME/parvelo (by default ~/.config/parvelo) on Linux, %LOCALAPPDATA%\Parvelo on
// Windows. One implementation per platform (user_folder_posix.cpp, user_folder_win.cpp).
#include <filesystem>

namespace parvelo {

std::filesystem::path user_folder_location();

// Creates the folder when it is missing, readable by the user only, and makes it the working
// directory. An existing folder is left as it is. Throws std::runtime_error with a German message.
void enter_user_folder();

}  // namespace parvelo
