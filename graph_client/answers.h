#pragma once
// What each operation of GraphClient makes of the drive's answer: the status rules and the
// reading of the body, apart from the transport.
#include <optional>
#include <string>

#include "graph_client.h"
#include "http_session.h"

namespace graph {

// look_up: the item on 200, the drive's "not found" on 404, no verdict on any other status
// that is no error.
PathLookup lookup_answer(const HttpResponse& response);
// list_permissions: the "value" list, empty when the answer has none.
json permissions_answer(const HttpResponse& response);
// create_link: the answer's object.
json link_answer(const HttpResponse& response);
// The DELETE operations: fails on an error status; the body is not read.
void check_answer(const std::string& op, const HttpResponse& response);

}  // namespace graph
