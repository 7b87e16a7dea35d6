// SPDX-License-Identifier: MIT
#include "workflows/drive_sign_in.h"

#include <utility>

#include "base/onedrive_accounts.h"
#include "graph/graph_client.h"
#include "oauth/sign_in.h"

namespace parvelo {

SignedInDrive::SignedInDrive() noexcept = default;
SignedInDrive::SignedInDrive(SignedInDrive&& other) noexcept = default;
SignedInDrive& SignedInDrive::operator=(SignedInDrive&& other) noexcept = default;
SignedInDrive::~SignedInDrive() = default;

bool SignedInDrive::personal() const {
    return graph::is_personal_drive(drive_->drive_type());
}

std::vector<std::string> SignedInDrive::account_lines(const std::filesystem::path& onedrive) const {
    std::vector<std::string> lines{signed_in_line(drive_->owner())};
    // A work account's folder never reaches a personal drive (nor the other way round), so
    // every wait for the cloud would time out without saying why.
    if (auto mismatch = account_mismatch_line(onedrive_accounts(), onedrive, drive_->drive_type())) {
        lines.push_back(std::move(*mismatch));
    }
    return lines;
}

std::string signed_in_line(const graph::DriveOwner& owner) {
    const std::string& name = owner.name;
    const std::string& email = owner.email;
    if (name.empty() && email.empty()) {
        return "Angemeldet bei OneDrive (das Konto nennt keinen Namen).";
    }
    if (name.empty() || email.empty() || name == email) {
        return "Angemeldet bei OneDrive als " + (name.empty() ? email : name) + ".";
    }
    return "Angemeldet bei OneDrive als " + name + " (" + email + ").";
}

SignedInDrive sign_in_to_drive(const DriveSignIn& how) {
    oauth::SignIn sign_in;
    sign_in.built_in_client_id = how.built_in_client_id;
    sign_in.store = how.store;
    sign_in.open_browser = how.open_browser;
    sign_in.while_waiting = how.while_waiting;
    sign_in.log = how.log;
    if (how.notice) {
        sign_in.notice = [notice = how.notice, limit = sign_in.redirect_timeout](
                             const std::string& line) { notice(line, limit); };
    }
    // One reading of config.json for both: the token goes only to the drive it was issued for.
    const oauth::Settings settings =
        oauth::load_config(sign_in.config_file, sign_in.built_in_client_id);
    const std::string access_token =
        oauth::access_token_of(oauth::acquire_token(sign_in, settings));
    // A token that the drive refuses before its time is renewed with the refresh token: a sign-in
    // window in the middle of a wait or a deletion would come as a surprise, and the next action
    // signs in as usual when there is nothing to renew with. Only where the service refuses the
    // refresh token too (the access was revoked) does the browser come at once: nothing else
    // would let the user back in.
    auto renew = [sign_in, settings] { return oauth::renew_access_token(sign_in, settings); };
    return std::make_unique<graph::GraphClient>(access_token, settings.graph_url, how.clock,
                                                std::move(renew));
}

}  // namespace parvelo
