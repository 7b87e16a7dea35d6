// SPDX-License-Identifier: MIT
#include <QDir>
#include <QStandardPaths>

#include "base/utf8.h"
#include "window/user_folder.h"

namespace parvelo {

std::filesystem::path user_folder_location() {
    // %LOCALAPPDATA%\Parvelo, where the token store keeps the token too: the same variable, so
    // that settings, history and token stay together. Windows's own answer where it is not set.
    QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (!QDir::isAbsolutePath(base)) {
        base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    }
    const QString folder = base + QStringLiteral("/Parvelo");
    return from_utf8(QDir::toNativeSeparators(QDir::cleanPath(folder)).toStdString());
}

}  // namespace parvelo
