// SPDX-License-Identifier: MIT
#include "window/user_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/system_text.h"
#include "workflows/paths.h"

namespace parvelo {

std::filesystem::path user_folder_location() {
#ifdef Q_OS_WIN
    // %LOCALAPPDATA%\Parvelo, where the token store keeps the token too: the same variable, so
    // that settings, history and token stay together. Windows's own answer where it is not set.
    QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (!QDir::isAbsolutePath(base)) {
        base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    }
    const QString folder = base + QStringLiteral("/Parvelo");
#else
    // The XDG rule: a relative XDG_CONFIG_HOME is void, as an unset one is (Qt 6.4 takes it).
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.config");
    }
    const QString folder = base + QStringLiteral("/parvelo");
#endif
    return from_utf8(QDir::toNativeSeparators(QDir::cleanPath(folder)).toStdString());
}

void enter_user_folder() {
    const std::filesystem::path folder = user_folder_location();
    const QString q_folder = QString::fromStdString(to_utf8(folder));
    const auto fail = [&](const std::string& why) {
        throw std::runtime_error("Benutzerordner " + to_utf8(folder) + " " + why);
    };
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        if (!QDir().mkpath(QFileInfo(q_folder).path())) {
            fail("kann nicht angelegt werden (übergeordneter Ordner fehlt).");
        }
        // Created with its mode at once, so it is never open to others, not even briefly.
        if (!QDir().mkdir(q_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            fail("kann nicht angelegt werden.");
        }
    }
    std::filesystem::current_path(folder, ec);
    if (ec) {
        fail("kann nicht geöffnet werden (" + system_text(ec) + ").");
    }
}

}  // namespace parvelo
