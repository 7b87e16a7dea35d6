// SPDX-License-Identifier: MIT
// The server's connections, found among the process's open files by their ports.
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "connections.h"

namespace parvelo::drive_sim {

namespace {

// Finds the server's connections by walking /proc/self/fd and comparing the ports of each socket,
// then shuts them down. cut matches the port pair of one request, cut_all the server's port alone.
// Nothing is noted between calls, so a search sees just the descriptors open at that moment. The
// sockets are shut down but not closed here.
int socket_port(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return -1;
}

// The connected sockets of this process whose local port is `local_port` and, when given, whose
// peer port is `peer_port`.
std::vector<int> find_sockets(int local_port, int peer_port) {
    std::vector<int> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        int fd = -1;
        try {
            fd = std::stoi(it->path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t local_len = sizeof local;
        socklen_t peer_len = sizeof peer;
        // Both calls fail for plain files and pipes, and getpeername fails for the listening
        // socket too, which has no peer, so the listener is not found.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) {
            continue;
        }
        if (socket_port(local) == local_port && (peer_port < 0 || socket_port(peer) == peer_port)) {
            found.push_back(fd);
        }
    }
    return found;
}

class PortSearchingServer final : public HttpServer {
  public:
    void cut(const httplib::Request& req, int port) override;
    void cut_all(int port) override;
};

void PortSearchingServer::cut(const httplib::Request& req, int port) {
    // With the server on 8080 and the client on 50312, a client socket in this same process has
    // the ports reversed and does not match.
    for (const int fd : find_sockets(port, req.remote_port)) {
        ::shutdown(fd, SHUT_RDWR);
    }
}

void PortSearchingServer::cut_all(int port) {
    for (const int fd : find_sockets(port, -1)) {
        ::shutdown(fd, SHUT_RDWR);
    }
}

}  // namespace

std::unique_ptr<HttpServer> make_http_server() {
    return std::make_unique<PortSearchingServer>();
}

}  // namespace parvelo::drive_sim
