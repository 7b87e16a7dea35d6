// SPDX-License-Identifier: MIT
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "loopback_socket.h"

namespace parvelo::oauth {

void exclusive_port(socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Fails on the IPv4 socket; the result is ignored so that one function can serve both of the
    // listener's sockets.
    setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
}

void close_socket(socket_t sock) {
    ::close(sock);
}

}  // namespace parvelo::oauth
