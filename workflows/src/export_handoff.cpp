// SPDX-License-Identifier: MIT
#include "workflows/export_handoff.h"

#include "exporting/export.h"
#include "workflows/paths.h"
#include "workflows/sharing.h"

namespace parvelo {

bool too_large_to_mail(const std::filesystem::path& file, const Log& log) {
    return exporting::maybe_warn_too_large(file, log);
}

std::optional<std::filesystem::path> export_share_folder(ExportFormat format,
                                                         const std::filesystem::path& folder,
                                                         const Log& log, Progress* progress) {
    imaging::RunOptions run;
    run.progress = progress;
    if (format == ExportFormat::pdf) {
        return exporting::export_pdf(folder, log, run).file;
    }
    return exporting::export_zip(folder, log, run).file;
}

void hand_off_export(const std::filesystem::path& onedrive, const std::filesystem::path& file,
                     const HandoffDeps& deps) {
    // A file that goes out as an attachment needs no link: none is made.
    const bool too_large =
        deps.too_large ? deps.too_large(file) : too_large_to_mail(file, deps.log);
    if (!too_large) {
        deps.send_attachment(file);
        return;
    }
    const auto drive = deps.sign_in();
    const std::string rel = to_rel(onedrive, file);
    const std::string folder_rel = to_rel(onedrive, file.parent_path());
    std::string link;
    if (deps.waiting_for_cloud) {
        deps.waiting_for_cloud();
    }
    if (const auto item = drive->wait_until_exists(rel)) {
        // The file's link lasts no longer than the share's own, so that the export opens no
        // door that outlives the share; it is the file's permission, which goes with the share.
        const bool personal = graph::is_personal_drive(drive->drive_type());
        std::optional<std::string> expiry;
        if (const auto share = drive->look_up(folder_rel).item) {
            expiry = share_link_expiry(drive->list_permissions(share->id), personal);
        }
        link = create_link(*drive, item->id, "view", expiry).web_url;
    }
    if (!link.empty()) {
        deps.send_link(link);
    } else {
        deps.log("Kein Cloud-Link verfügbar.");
    }
}

}  // namespace parvelo
