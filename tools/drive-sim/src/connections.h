// SPDX-License-Identifier: MIT
// The simulator's HTTP server, which can cut its connections without an answer: the one that a
// request came on (an injected fault), or all of them (on stop, where idle keep-alive connections
// would hold the workers for their whole time-out). httplib 0.11 hands its handlers no socket;
// each platform finds it its own way (one source per platform).
#pragma once

#include <httplib.h>

#include <memory>

namespace parvelo::drive_sim {

class HttpServer : public httplib::Server {
  public:
    // Called by the handler of `req`: closes the connection it came on. `port` is the server's.
    virtual void cut(const httplib::Request& req, int port) = 0;
    // Called after stop(): closes every connection that is still open.
    virtual void cut_all(int port) = 0;
};

// The server as this platform finds its connections.
std::unique_ptr<HttpServer> make_http_server();

}  // namespace parvelo::drive_sim
