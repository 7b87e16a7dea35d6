// SPDX-License-Identifier: MIT
#pragma once
// What each operation of GraphClient makes of the drive's answer: the status rules and the
// decoding of the body, apart from the transport. Each throws Error as the operation would.
#include <string>
#include <vector>

#include "graph/types.h"
#include "http/session.h"

namespace parvelo::graph {

// look_up: the item on 200, the drive's "not found" on 404, no verdict on any other status
// that is no error.
PathLookup lookup_answer(const http::Response& response);
// One page of list_children: its children, and the next page's link (empty on the last).
std::vector<ChildItem> children_answer(const http::Response& response, std::string& next_link);
// list_permissions: the permissions of "value", none when the answer has no "value".
std::vector<Permission> permissions_answer(const http::Response& response);
// create_link: the new link's URL and its permission's id.
CreatedLink link_answer(const http::Response& response);
// drive_id: the signed-in drive's "id"; an answer without one is unreadable.
std::string drive_answer(const http::Response& response);
// The same answer with its owner; an owner that is missing or not as expected is left empty,
// since it only names the account to the user.
DriveFacts drive_facts_answer(const http::Response& response);
// The DELETE operations: fails on an error status; the body is not read.
void check_answer(const std::string& op, const http::Response& response);

}  // namespace parvelo::graph
