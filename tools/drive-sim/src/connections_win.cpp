// SPDX-License-Identifier: MIT
// The server's connections, noted by the worker thread that serves each one. Windows has no list
// of a process's sockets to search, so the server keeps its own: it takes over httplib's loop
// over one connection, whose parts the header-only httplib of the Windows builds has at hand.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "connections.h"

namespace parvelo::drive_sim {

namespace {

// Waits for the next request on a kept-alive connection: true once it begins to arrive, false
// after `timeout_sec`, or at once when the server stops (`listening` closed). httplib's own wait
// does not look at the server, and a socket shut down here does not wake it on Windows.
bool next_request(const std::atomic<socket_t>& listening, socket_t sock, time_t timeout_sec) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_sec);
    while (listening != INVALID_SOCKET) {
        const auto ready = httplib::detail::select_read(sock, 0, 10000);
        if (ready != 0) {
            return ready > 0;
        }
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
    }
    return false;
}

class NotingServer final : public HttpServer {
  public:
    void cut(const httplib::Request& req, int port) override;
    void cut_all(int port) override;

  private:
    // httplib's own, and besides it notes which worker thread serves which socket.
    bool process_and_close_socket(socket_t sock) override;

    std::mutex mutex_;
    std::map<std::thread::id, socket_t> sockets_;
};

bool NotingServer::process_and_close_socket(socket_t sock) {
    {
        const std::lock_guard lock(mutex_);
        sockets_[std::this_thread::get_id()] = sock;
    }
    // httplib's loop over the requests of one connection, with the wait above.
    bool served = false;
    for (auto count = keep_alive_max_count_;
         count > 0 && next_request(svr_sock_, sock, keep_alive_timeout_sec_); --count) {
        httplib::detail::SocketStream stream(sock, read_timeout_sec_, read_timeout_usec_,
                                             write_timeout_sec_, write_timeout_usec_);
        bool closed = false;
        served = process_request(stream, count == 1, closed, nullptr);
        if (!served || closed) {
            break;
        }
    }
    {
        const std::lock_guard lock(mutex_);
        sockets_.erase(std::this_thread::get_id());
    }
    httplib::detail::shutdown_socket(sock);
    httplib::detail::close_socket(sock);
    return served;
}

void NotingServer::cut(const httplib::Request& /*req*/, int /*port*/) {
    const std::lock_guard lock(mutex_);
    const auto it = sockets_.find(std::this_thread::get_id());
    if (it != sockets_.end()) {
        ::shutdown(it->second, SD_BOTH);
    }
}

void NotingServer::cut_all(int /*port*/) {
    const std::lock_guard lock(mutex_);
    for (const auto& [thread, sock] : sockets_) {
        ::shutdown(sock, SD_BOTH);
    }
}

}  // namespace

std::unique_ptr<HttpServer> make_http_server() {
    return std::make_unique<NotingServer>();
}

}  // namespace parvelo::drive_sim
