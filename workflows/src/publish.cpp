// SPDX-License-Identifier: MIT
#include "workflows/publish.h"

#include <optional>
#include <utility>

#include "graph/drive.h"
#include "workflows/paths.h"
#include "workflows/sharing.h"

namespace parvelo {

// Checked at compile time: changing one of the two constants alone stops the build.
static_assert(CLOUD_SYNC_WAIT == std::chrono::seconds(static_cast<int>(graph::SYNC_TIMEOUT_SECONDS)),
              "the window shows the wait that the drive client waits");

// Runs sign-in, path, wait, link and record in that order; a step that fails before the link
// exists logs its reason and returns its own result, leaving the later ones undone. `sign_in`,
// `log` and `wall_now` are called without a test and must be set; the other steps may be empty.
Published publish_share_folder(const PublishRequest& request, const ShareHistory& history,
                               const PublishSteps& steps) {
    SignedInDrive drive;
    try {
        drive = steps.sign_in();
    } catch (const std::exception& e) {
        steps.log(std::string("OAuth fehlgeschlagen: ") + e.what());
        return Published::not_signed_in;
    }

    std::string rel;
    try {
        rel = to_rel(request.onedrive, request.share_folder);
    } catch (const std::exception& e) {
        steps.log(std::string("Cloud-Pfad nicht bestimmbar: ") + e.what());
        return Published::no_drive_path;
    }

    steps.log("Warte auf Cloud-Sync …");
    if (steps.waiting_for_cloud) {
        steps.waiting_for_cloud();
    }
    std::optional<graph::DriveItem> item;
    try {
        // Two different ends: an exception means that the query failed, an empty result that the
        // folder did not show up in time.
        item = drive->wait_until_exists(rel);
    } catch (const std::exception& e) {
        steps.log(std::string("Abfrage in OneDrive fehlgeschlagen: ") + e.what());
        return Published::wait_failed;
    }
    if (!item) {
        steps.log("Timeout: Ordner noch nicht in OneDrive sichtbar.");
        return Published::not_synced;
    }

    std::string drive_id;
    const std::string link_type = link_type_for_index(request.rights_index);
    const std::string scope = link_scope_for_index(request.rights_index);
    // Stays true when require() or drive_id() throws before the drive type is known, so that
    // failure is not explained as an organization's ban on links.
    bool personal = true;
    graph::CreatedLink link;
    try {
        // Comes before create_link on purpose: an unusable history ends the action here, before a
        // link is live that could not be recorded.
        history.require();
        drive_id = drive->drive_id();
        personal = graph::is_personal_drive(drive->drive_type());
        const auto expiration = expiration_for_index(request.expiry_index, steps.wall_now());
        link = create_link(*drive, item->id, link_type, expiration, scope);
    } catch (const std::exception& e) {
        steps.log("Link-Erstellung fehlgeschlagen: " + link_failure_text(e, scope, personal));
        return Published::link_failed;
    }
    const std::string& url = link.web_url;
    // From here on the link is live in the cloud, so every end shows it and hands it over.
    Published end = Published::recorded;
    try {
        // Has its own try block because a failed write does not take the link back: the result
        // becomes not_recorded, and the steps below still run.
        history.record(item->id, rel, url, link_type, local_iso_seconds(steps.wall_now()), drive_id,
                       link.permission_id, scope);
        steps.log("Link: " + url);
    } catch (const std::exception& e) {
        steps.log("Link erstellt, aber nicht im Verlauf gespeichert: " + url + " (" + e.what() +
                  ")");
        end = Published::not_recorded;
    }
    if (steps.hand_over) {
        steps.hand_over(url);
    }
    if (steps.watch_upload) {
        // Gives the signed-in drive away, so `drive` must not be used after this; the call has to
        // stay the last one that needs it.
        steps.watch_upload(std::move(drive), rel);
    }
    return end;
}

}  // namespace parvelo
