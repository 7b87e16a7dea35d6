// SPDX-License-Identifier: MIT
#include "window/user_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/system_text.h"
#include "workflows/paths.h"

namespace parvelo {

// Makes the per-user folder the process's working directory, creating it first if needed, so
// relative paths used afterwards resolve inside it; failures surface as a runtime_error naming the
// folder.
void enter_user_folder() {
    const std::filesystem::path folder = user_folder_location();
    const QString q_folder = QString::fromStdString(to_utf8(folder));
    // Always throws, so no step after a failed one runs.
    const auto fail = [&](const std::string& why) {
        throw std::runtime_error("Benutzerordner " + to_utf8(folder) + " " + why);
    };
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        // Parents only: mkpath also succeeds when they already exist, and the last level is left
        // to mkdir, which sets its mode.
        if (!QDir().mkpath(QFileInfo(q_folder).path())) {
            fail("kann nicht angelegt werden (übergeordneter Ordner fehlt).");
        }
        // Created with its mode at once, so it is never open to others, not even briefly.
        if (!QDir().mkdir(q_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            fail("kann nicht angelegt werden.");
        }
    }
    // Resets ec on success, so an error left by is_directory is not reported here.
    std::filesystem::current_path(folder, ec);
    if (ec) {
        fail("kann nicht geöffnet werden (" + system_text(ec) + ").");
    }
}

}  // namespace parvelo
