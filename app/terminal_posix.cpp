// SPDX-License-Identifier: MIT
#include "terminal.h"

namespace parvelo {

void print(std::FILE* to, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    // The count is of encoded bytes, not characters: "ä" takes two in UTF-8.
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), to);
}

bool may_show_windows() {
    // One variable suffices, even if empty; QT_QPA_PLATFORM=offscreen passes without a display.
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
           qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
}

}  // namespace parvelo
