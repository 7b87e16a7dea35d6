// SPDX-License-Identifier: MIT
#pragma once
// The row buttons' exports of a share folder, and their last step: the cloud link of the
// exported file and the mail hand-off.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/progress.h"
#include "workflows/drive_sign_in.h"
#include "workflows/log.h"

namespace parvelo {

// True, after logging the warning line, when the file is too large to mail
// (exporting::maybe_warn_too_large).
bool too_large_to_mail(const std::filesystem::path& file, const Log& log);

enum class ExportFormat { pdf, zip };

// Writes "Bilder.pdf" or "Bilder.zip" (of compact copies) into the share folder, counting the photos on `progress` (may be null). Returns the file, or
// none when no photo could be used. Throws on other failures, and Cancelled from the progress.
std::optional<std::filesystem::path> export_share_folder(ExportFormat format,
                                                         const std::filesystem::path& folder,
                                                         const Log& log, Progress* progress);

struct HandoffDeps {
    std::function<SignedInDrive()> sign_in;
    std::function<void(const std::string& link)> send_link;
    std::function<void(const std::filesystem::path& file)> send_attachment;
    Log log;
    // Told right before the wait for the drive to show the file begins (may be empty).
    std::function<void()> waiting_for_cloud;
    // True, after logging why, when the file is too large to mail (empty: too_large_to_mail,
    // logging through `log`).
    std::function<bool(const std::filesystem::path& file)> too_large;
};

// Mails the file as an attachment when it is at most 18 MiB, without a link. A larger one is
// waited for until the drive shows it and mailed as its anonymous view link, which expires no
// later than the share folder's own link (share_link_expiry; never when that one never does).
// Failures of sign-in, requests and the size check reach the caller; a file the drive does not
// show in time is no failure.
void hand_off_export(const std::filesystem::path& onedrive, const std::filesystem::path& file,
                     const HandoffDeps& deps);

}  // namespace parvelo
