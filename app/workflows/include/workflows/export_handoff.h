// SPDX-License-Identifier: MIT
#pragma once
// The last step of both exports: the cloud link of the exported file and the mail hand-off.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "graph_client/graph_client.h"

namespace parvelo {

struct HandoffDeps {
    std::function<std::unique_ptr<graph::GraphClient>()> sign_in;
    std::function<void(const std::string& link)> send_link;
    std::function<void(const std::filesystem::path& file)> send_attachment;
    std::function<void(const std::string&)> log;
    // Told right before the wait for the drive to show the file begins (may be empty).
    std::function<void()> waiting_for_cloud;
    // True, after logging why, when the file is too large to mail (empty: the export's rule,
    // exporting::maybe_warn_too_large, logging through `log`).
    std::function<bool(const std::filesystem::path& file)> too_large;
};

// Waits for the drive to show the file, obtains its anonymous view link, and mails the file
// (at most 18 MiB) or its link. Failures of sign-in, requests and the size check reach the
// caller; a file the drive does not show in time is no failure.
void hand_off_export(const std::filesystem::path& onedrive, const std::filesystem::path& file,
                     const HandoffDeps& deps);

}  // namespace parvelo
