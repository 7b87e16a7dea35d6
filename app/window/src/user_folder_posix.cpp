// SPDX-License-Identifier: MIT
#include <QDir>

#include "base/utf8.h"
#include "window/user_folder.h"

namespace parvelo {

std::filesystem::path user_folder_location() {
    // The XDG rule: a relative XDG_CONFIG_HOME is void, as an unset one is (Qt 6.4 takes it).
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.config");
    }
    const QString folder = base + QStringLiteral("/parvelo");
    return from_utf8(QDir::toNativeSeparators(QDir::cleanPath(folder)).toStdString());
}

}  // namespace parvelo
