// SPDX-License-Identifier: MIT
#include "loopback_socket.h"

namespace parvelo::oauth {

void exclusive_port(socket_t sock) {
    BOOL yes = TRUE;
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
    // Fails harmlessly on the IPv4 socket.
    setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&yes), sizeof yes);
}

void close_socket(socket_t sock) {
    closesocket(sock);
}

}  // namespace parvelo::oauth
