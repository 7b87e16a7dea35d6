// SPDX-License-Identifier: MIT
#include "workflows/export_handoff.h"

#include "export/export.h"
#include "workflows/paths.h"
#include "workflows/sharing.h"

namespace parvelo {

void hand_off_export(const std::filesystem::path& onedrive, const std::filesystem::path& file,
                     const HandoffDeps& deps) {
    const auto gc = deps.sign_in();
    const std::string rel = to_rel(onedrive, file);
    std::string link;
    if (deps.waiting_for_cloud) {
        deps.waiting_for_cloud();
    }
    // When the wait runs out, link stays empty and the run goes on: a small file is still
    // attached, and only one too large to mail then ends with the log line alone.
    if (const auto item = gc->wait_until_exists(rel)) {
        link = create_link(*gc, item->id, "view", std::nullopt).web_url;
    }
    // Asked only after the link step, so a file that is mailed whole has its view link in the
    // drive as well.
    const bool too_large =
        deps.too_large ? deps.too_large(file) : exporting::maybe_warn_too_large(file, deps.log);
    if (!too_large) {
        deps.send_attachment(file);
    } else if (!link.empty()) {
        deps.send_link(link);
    } else {
        deps.log("Kein Cloud-Link verfügbar.");
    }
}

}  // namespace parvelo
