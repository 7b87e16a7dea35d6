// SPDX-License-Identifier: MIT
#pragma once
// The loopback listener that receives the browser's redirect during one interactive sign-in.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "oauth/sign_in.h"

// The HTTP server's request and answer; only the listener's source needs the whole library.
namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace parvelo::oauth {

inline constexpr const char* SUCCESS_PAGE =
    "<h1>Login erfolgreich. Dieses Fenster kann geschlossen werden.</h1>";

// The page the browser shows when the user refused the sign-in.
inline constexpr const char* REFUSED_PAGE =
    "<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"utf-8\">"
    "<title>Parvelo: Anmeldung abgelehnt</title></head><body>"
    "<h1>Anmeldung abgelehnt.</h1>"
    "<p>Parvelo erhält ohne Ihre Zustimmung keinen Zugriff auf OneDrive. "
    "Dieses Fenster kann geschlossen werden.</p></body></html>";

// What the redirect brought: the authorization code, or none; when the user refused the
// sign-in, the identity platform's error and its description.
struct Redirect {
    std::optional<std::string> code;
    std::optional<std::string> error;
    std::string error_description;
};

// Handles the listener's GET requests. Only a request carrying this sign-in's `state` counts:
// anything else on the machine can reach port 5000, and the browser itself asks for
// /favicon.ico after the callback.
class Handler {
  public:
    explicit Handler(std::string state) : state_(std::move(state)) {}

    void do_GET(const httplib::Request& request, httplib::Response& response);

    // Sleeps until the redirect arrives or `limit` passes (then none); calls `tick`, if set,
    // about every 50 ms meanwhile.
    std::optional<Redirect> wait(std::chrono::milliseconds limit,
                                 const std::function<void()>& tick);

  private:
    const std::string state_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::optional<Redirect> auth_code_;
};

// Bound to 127.0.0.1:5000, and to [::1]:5000 where the machine has IPv6 loopback (a browser
// may resolve "localhost" to either), each serving on its own thread from construction;
// stopped, joined and closed on destruction, so that the port is free for the next sign-in.
// Where another program (or another user of the machine) holds port 5000 on either address, it
// takes a free port that both addresses have: the identity platform ignores the port of a
// http://localhost redirect URI for desktop apps, so the registered one serves any port.
class Listener {
  public:
    explicit Listener(Handler& handler, std::uint16_t preferred = REDIRECT_PORT);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    void stop();

    // The port listened on, and the redirect URI that leads there.
    std::uint16_t port() const { return port_; }
    std::string redirect_uri() const { return redirect_uri_for(port_); }

  private:
    struct Socket;  // one bound address, its server and the thread that serves it
    // Binds `host` to `port` (0: any free one) and serves it; the port bound, or 0.
    std::uint16_t serve(Handler& handler, const char* host, std::uint16_t port);
    // Both addresses on `port` (0: any free one); false, with nothing left bound, when either
    // fails.
    bool serve_both(Handler& handler, std::uint16_t port);

    std::vector<std::unique_ptr<Socket>> sockets_;
    std::uint16_t port_ = 0;
    std::string failed_host_;  // the address that refused the last port tried
};

}  // namespace parvelo::oauth
