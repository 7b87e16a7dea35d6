#include "listener.h"

#include <openssl/crypto.h>

#include "sign_in.h"

#ifndef _WIN32
#include <sys/socket.h>
#endif

namespace oauth {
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

bool same_secret(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Exclusive use of the port: SO_REUSEPORT (the library's default) would let a second process
// bind 5000 beside us and take the redirect. SO_REUSEADDR only lets us rebind while closed
// connections of the previous sign-in linger; on Windows it would allow hijacking instead.
void exclusive_port(socket_t sock) {
#ifdef _WIN32
    BOOL yes = TRUE;
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
#else
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
}

}  // namespace

void Handler::do_GET(const httplib::Request& request, httplib::Response& response) {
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
    {
        const std::lock_guard lock(mutex_);
        auth_code_ = Redirect{first_value(fields, "code")};
    }
    arrived_.notify_all();
    response.status = 200;
    // Without a type the library would send text/plain, and the browser would show the markup.
    response.set_content(SUCCESS_PAGE, "text/html; charset=utf-8");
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

Listener::Listener(Handler& handler) {
    server_.set_socket_options(exclusive_port);
    // A connection that stalls must not hold up the stop at the end of the sign-in.
    server_.set_read_timeout(3, 0);
    server_.set_write_timeout(3, 0);
    server_.set_keep_alive_max_count(1);
    // Nor one that never sends a request: browsers open connections ahead of use (Chromium does
    // after every page of ours), and the stop waits this long for each before closing it.
    server_.set_keep_alive_timeout(1);
    server_.set_payload_max_length(16 * 1024);
    server_.Get(".*", [&handler](const httplib::Request& request, httplib::Response& response) {
        handler.do_GET(request, response);
    });
    if (!server_.bind_to_port("127.0.0.1", REDIRECT_PORT)) {
        throw Error("Anmeldung nicht möglich: Port " + std::to_string(REDIRECT_PORT) +
                    " auf 127.0.0.1 ist belegt oder nicht verfügbar.");
    }
    thread_ = std::thread([this] {
        server_.listen_after_bind();
        finished_ = true;
    });
}

Listener::~Listener() {
    stop();
}

void Listener::stop() {
    if (!thread_.joinable()) {
        return;
    }
    // The library ignores a stop that comes before its loop has started.
    while (!server_.is_running() && !finished_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server_.stop();  // ends the loop and closes the socket once running requests are answered
    thread_.join();
}

}  // namespace oauth
