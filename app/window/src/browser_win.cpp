// SPDX-License-Identifier: MIT
#include <QDesktopServices>
#include <QUrl>

#include "window/browser.h"

namespace parvelo {

// Hands the address, read as already percent-encoded, to the desktop's handler for its scheme.
void open_in_web_browser(const std::string& url) {
    QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray::fromStdString(url)));
}

}  // namespace parvelo
