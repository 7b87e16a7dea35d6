// SPDX-License-Identifier: MIT
// The OneDrive folders off Windows: only what the variables say (no sync client lists its
// accounts where Parvelo could read them).
#include <cstdlib>

#include "base/onedrive_accounts.h"
#include "base/utf8.h"

namespace parvelo {

namespace {

std::filesystem::path variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::filesystem::path() : from_utf8(value);
}

}  // namespace

OneDriveFacts read_onedrive_facts() {
    OneDriveFacts facts;
    facts.variable = variable("OneDrive");
    facts.consumer = variable("OneDriveConsumer");
    facts.commercial = variable("OneDriveCommercial");
    return facts;
}

}  // namespace parvelo
