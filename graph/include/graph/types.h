// SPDX-License-Identifier: MIT
#pragma once
// What the drive's answers carry, as the rest of the program reads them. The drive client
// decodes and checks every answer into these once; nothing above it sees the drive's JSON.
#include <optional>
#include <stdexcept>
#include <string>

namespace parvelo::graph {

// A drive item; its id addresses it in every further request (never empty). An item keeps its
// id when it is renamed or moved; `path` says where it is now.
struct DriveItem {
    std::string id;
    // Its drive path ("/Bilder/Share/K_1"), decoded; empty when the answer did not say.
    std::string path = {};
};

// A folder's child, as the drive lists it.
struct ChildItem {
    std::string id;
    std::string name;
};

// The sharing link of a permission. Members the drive left out are empty text.
struct Link {
    std::string type;   // "view", "edit", …
    std::string scope;  // "anonymous" for a link that anyone with the URL may open,
                        // "organization" for one that only people of the organization may
    std::string web_url;
};

// One permission of an item: a sharing link, or access granted to a person (no link).
// A listing holds the item's effective permissions: its own and those it inherits from a
// folder above it. A personal drive marks the inherited ones; a work or school drive does not.
struct Permission {
    std::string id;  // empty when the drive gave none
    std::optional<Link> link;
    bool inherited = false;       // the drive said it comes from a folder above (inheritedFrom)
    std::string expiration = {};  // expirationDateTime as the drive gave it; empty when none
};

// Who owns the signed-in drive, as the drive names them; either member may be empty.
struct DriveOwner {
    std::string name;   // owner.user.displayName
    std::string email;  // owner.user.email
};

// The drive's answer about itself (GET /me/drive).
struct DriveFacts {
    std::string id;  // never empty
    DriveOwner owner;
    std::string type;  // driveType: "personal", "business", …; empty when not given
};

// The drive's answer to the creation of a link: its URL, empty when the answer carried none,
// and the id of its permission, empty when the answer carried none.
struct CreatedLink {
    std::string web_url;
    std::string permission_id = {};
};

// The kind of drive the user signed in to: "personal", or "business" / "documentLibrary" for a
// work or school account's drive; empty when the drive did not say.
inline bool is_personal_drive(const std::string& drive_type) {
    return drive_type == "personal";
}

// The drive's answer to a look-up by drive path.
struct PathLookup {
    enum Outcome {
        found,      // 200: the item is there
        not_found,  // 404: the drive says nothing exists at the path
        other,      // any other status below 400 (202, 204, a redirect): no item, no verdict
    };
    Outcome outcome = other;
    std::optional<DriveItem> item;  // when found
    long status = 0;
};

// A failed request. what() says in German what failed, with the operation, the HTTP status and
// the drive's error code and message in parentheses; status() is 0 when no answer arrived.
class Error : public std::runtime_error {
  public:
    Error(const std::string& what, long status, std::string code = {})
        : std::runtime_error(what), status_(status), code_(std::move(code)) {}
    long status() const { return status_; }
    // The drive's own error code ("itemNotFound", "accessDenied", …), empty when it sent none.
    const std::string& code() const { return code_; }

  private:
    long status_;
    std::string code_;
};

}  // namespace parvelo::graph
