// SPDX-License-Identifier: MIT
// The build's own app registration. Only this file sees the option, so that giving another id
// rebuilds one file.
#include "oauth/sign_in.h"

#ifndef PARVELO_CLIENT_ID
#define PARVELO_CLIENT_ID ""
#endif

namespace parvelo::oauth {

std::string built_in_client_id() {
    return PARVELO_CLIENT_ID;
}

}  // namespace parvelo::oauth
