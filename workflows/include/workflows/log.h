// SPDX-License-Identifier: MIT
#pragma once
// Where a workflow writes its lines for the activity log.
#include <functional>
#include <string>

namespace parvelo {

using Log = std::function<void(const std::string&)>;

}  // namespace parvelo
