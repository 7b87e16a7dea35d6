// SPDX-License-Identifier: MIT
#pragma once
// The socket calls of the sign-in's listener that differ between systems
// (loopback_socket_posix.cpp, loopback_socket_win.cpp).
#include <httplib.h>

namespace parvelo::oauth {

// Exclusive use of the port: SO_REUSEPORT (the library's default) would let a second process
// bind 5000 beside us and take the redirect. SO_REUSEADDR only lets us rebind while closed
// connections of the previous sign-in linger; on Windows it would allow hijacking instead, so
// SO_EXCLUSIVEADDRUSE is set there. An IPv6 socket takes [::1] only, never IPv4 as well.
void exclusive_port(socket_t sock);

// Closes a socket that no server owns.
void close_socket(socket_t sock);

}  // namespace parvelo::oauth
