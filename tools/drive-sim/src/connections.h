// SPDX-License-Identifier: MIT
// The simulator's HTTP server, which can cut its connections without an answer: the one that a
// request came on (an injected fault), or all of them (on stop, where idle keep-alive connections
// would hold the workers for their whole time-out). httplib 0.11 hands its handlers no socket;
// each platform finds it its own way (one source per platform).
#pragma once

#include <httplib.h>

#ifdef _WIN32
#include <map>
#include <mutex>
#include <thread>
#endif

namespace parvelo::drive_sim {

class HttpServer : public httplib::Server {
  public:
    // Called by the handler of `req`: closes the connection it came on. `port` is the server's.
    void cut(const httplib::Request& req, int port);
    // Called after stop(): closes every connection that is still open.
    void cut_all(int port);

#ifdef _WIN32
  private:
    // httplib's own, and besides it notes which worker thread serves which socket.
    bool process_and_close_socket(socket_t sock) override;

    std::mutex mutex_;
    std::map<std::thread::id, socket_t> sockets_;
#endif
};

}  // namespace parvelo::drive_sim
