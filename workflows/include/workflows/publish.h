// SPDX-License-Identifier: MIT
#pragma once
// The cloud half of the create action: the new share folder's anonymous link, recorded in the
// history and handed to the user.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "workflows/drive_sign_in.h"
#include "workflows/log.h"
#include "workflows/share_history.h"

namespace parvelo {

// How long a new share folder is waited for until the drive shows it.
inline constexpr std::chrono::seconds CLOUD_SYNC_WAIT{60};

struct PublishRequest {
    std::filesystem::path onedrive;
    std::filesystem::path share_folder;  // made by assemble_share_folder, under the share area
    int rights_index = 0;  // of the rights choice: link_type_for_index, link_scope_for_index
    int expiry_index = 0;  // of the expiry choice: expiration_for_index
};

struct PublishSteps {
    // Throws when there is no drive to be had.
    std::function<SignedInDrive()> sign_in;
    // Told right before the wait for the drive to show the folder begins (may be empty).
    std::function<void()> waiting_for_cloud;
    // The wall clock of the expiry and of the record's time, read after the wait.
    std::function<std::chrono::system_clock::time_point()> wall_now;
    // Gets the link once it is live in the cloud, recorded or not (may be empty).
    std::function<void(const std::string& url)> hand_over;
    // After the hand-over: the drive and the share folder's drive path, so that the caller can
    // watch the photos arrive there (may be empty).
    std::function<void(SignedInDrive drive, const std::string& drive_path)> watch_upload;
    Log log;
};

// How far a publication got.
enum class Published {
    not_signed_in,  // "OAuth fehlgeschlagen: …"
    no_drive_path,  // "Cloud-Pfad nicht bestimmbar: …"
    wait_failed,    // "Abfrage in OneDrive fehlgeschlagen: …"
    not_synced,     // "Timeout: Ordner noch nicht in OneDrive sichtbar."
    link_failed,    // "Link-Erstellung fehlgeschlagen: …"
    not_recorded,   // "Link erstellt, aber nicht im Verlauf gespeichert: …"
    recorded,       // "Link: …"
};

// Whether the share list is reloaded after the publication: once it got as far as the link.
inline bool reloads_share_list(Published p) {
    return p >= Published::link_failed;
}

// Signs in, waits for the drive to show the share folder, and obtains its link by the reuse rule
// (create_link) of the chosen type, scope and expiry; then records it in `history`, with the
// link's permission id and scope, and hands it over. A work or school drive that refuses a link
// for anyone (403) gets a line that says its organization does not allow such links.
// The history must be usable before a link is made, since a link nobody recorded would be known
// to nobody; the drive's id is asked first for the same reason. Once the link is handed over,
// the drive goes on to `watch_upload`. Every end writes its one line;
// a Cancelled from the drive's waits reaches the caller.
Published publish_share_folder(const PublishRequest& request, const ShareHistory& history,
                               const PublishSteps& steps);

}  // namespace parvelo
