// SPDX-License-Identifier: MIT
#include "oauth/listener.h"

#include <httplib.h>

#include <atomic>
#include <thread>

#include "crypto.h"
#include "loopback_socket.h"
#include "oauth/sign_in.h"

namespace parvelo::oauth {
namespace {

constexpr const char* REFUSAL_PAGE = "<h1>Diese Anfrage gehört zu keiner laufenden Anmeldung.</h1>";

// The first non-empty value of `name`; an empty value counts as absent.
std::optional<std::string> first_value(const Fields& fields, std::string_view name) {
    for (const auto& [key, value] : fields) {
        if (key == name && !value.empty()) {
            return value;
        }
    }
    return std::nullopt;
}

// Whether a socket can be bound to [::1] at all; without IPv6 loopback no browser reaches it.
bool has_ipv6_loopback() {
    const socket_t sock = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (sock == INVALID_SOCKET) {
        return false;
    }
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound =
        ::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close_socket(sock);
    return bound;
}

}  // namespace

void Handler::do_GET(const httplib::Request& request, httplib::Response& response) {
    // The server hands HEAD requests to the GET handler too; only the browser's GET of the
    // redirect may end the wait.
    if (request.method != "GET") {
        response.status = 405;
        response.set_header("Allow", "GET");
        return;
    }
    const auto query_start = request.target.find('?');
    const Fields fields =
        form_decode(query_start == std::string::npos
                        ? std::string_view{}
                        : std::string_view(request.target).substr(query_start + 1));
    const auto state = first_value(fields, "state");
    if (!state || !same_secret(*state, state_)) {
        response.status = 400;
        response.set_content(REFUSAL_PAGE, "text/html; charset=utf-8");
        return;
    }
    Redirect redirect{first_value(fields, "code"), first_value(fields, "error"),
                      first_value(fields, "error_description").value_or("")};
    const bool refused = redirect.error.has_value() && !redirect.code;
    {
        const std::lock_guard lock(mutex_);
        auth_code_ = std::move(redirect);
    }
    arrived_.notify_all();
    response.status = 200;
    // Without a type the library would send text/plain, and the browser would show the markup.
    response.set_content(refused ? REFUSED_PAGE : SUCCESS_PAGE, "text/html; charset=utf-8");
}

std::optional<Redirect> Handler::wait(std::chrono::milliseconds limit,
                                      const std::function<void()>& tick) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    while (!auth_code_) {
        const auto now = steady_clock::now();
        if (now >= deadline) {
            return std::nullopt;
        }
        const auto period = std::min<steady_clock::duration>(milliseconds(50), deadline - now);
        if (arrived_.wait_for(lock, period, [this] { return auth_code_.has_value(); })) {
            break;
        }
        if (tick) {
            lock.unlock();
            tick();
            lock.lock();
        }
    }
    return auth_code_;
}

struct Listener::Socket {
    httplib::Server server;
    std::atomic<bool> finished{false};
    std::thread thread;
};

Listener::Listener(Handler& handler, std::uint16_t preferred) {
    if (serve_both(handler, preferred)) {
        return;
    }
    const std::string taken_on = failed_host_;
    // Port 5000 is another program's, or another user's on the same machine: a free port serves
    // as well. A few tries, in case [::1] has the port that 127.0.0.1 was given.
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (serve_both(handler, 0)) {
            return;
        }
    }
    throw Error("Anmeldung nicht möglich: Port " + std::to_string(preferred) + " auf " + taken_on +
                " ist belegt, und kein anderer Port ist frei.");
}

bool Listener::serve_both(Handler& handler, std::uint16_t port) {
    // A browser that resolves "localhost" to ::1 first must reach us there, and no other
    // program may take the redirect on that address.
    port_ = serve(handler, "127.0.0.1", port);
    if (port_ != 0 && (serve(handler, "::1", port_) != 0 || !has_ipv6_loopback())) {
        return true;
    }
    failed_host_ = port_ == 0 ? "127.0.0.1" : "[::1]";
    stop();
    sockets_.clear();
    port_ = 0;
    return false;
}

std::uint16_t Listener::serve(Handler& handler, const char* host, std::uint16_t port) {
    auto socket = std::make_unique<Socket>();
    httplib::Server& server = socket->server;
    server.set_socket_options(exclusive_port);
    // A connection that stalls must not hold up the stop at the end of the sign-in.
    server.set_read_timeout(3, 0);
    server.set_write_timeout(3, 0);
    server.set_keep_alive_max_count(1);
    // Nor one that never sends a request: browsers open connections ahead of use (Chromium does
    // after every page of ours), and the stop waits this long for each before closing it.
    server.set_keep_alive_timeout(1);
    server.set_payload_max_length(16 * 1024);
    server.Get(".*", [&handler](const httplib::Request& request, httplib::Response& response) {
        handler.do_GET(request, response);
    });
    int bound = 0;
    if (port == 0) {
        bound = server.bind_to_any_port(host);
    } else if (server.bind_to_port(host, port)) {
        bound = port;
    }
    if (bound <= 0) {
        return 0;
    }
    Socket& s = *socket;
    s.thread = std::thread([&s] {
        s.server.listen_after_bind();
        s.finished = true;
    });
    sockets_.push_back(std::move(socket));
    return static_cast<std::uint16_t>(bound);
}

Listener::~Listener() {
    stop();
}

void Listener::stop() {
    for (auto& socket : sockets_) {
        if (!socket->thread.joinable()) {
            continue;
        }
        // The library ignores a stop that comes before its loop has started.
        while (!socket->server.is_running() && !socket->finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        socket->server.stop();  // ends the loop, closes the socket once requests are answered
        socket->thread.join();
    }
}

}  // namespace parvelo::oauth
