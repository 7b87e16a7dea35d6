// SPDX-License-Identifier: MIT
#include <QProcess>

#include "window/browser.h"

namespace parvelo {

// Starts sensible-browser as a detached process, passing the address as one argument without a
// shell.
void open_in_web_browser(const std::string& url) {
    QProcess::startDetached(QStringLiteral("sensible-browser"), {QString::fromStdString(url)});
}

}  // namespace parvelo
