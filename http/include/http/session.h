// SPDX-License-Identifier: MIT
#pragma once
// A small synchronous HTTP layer over one libcurl easy handle. Keeping the handle for the
// session's whole life lets libcurl reuse its open connections across requests.
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace parvelo::http {

struct Response {
    long status = 0;
    std::string body;
};

struct Body {
    std::string content_type;
    std::string data;
};

struct Request {
    std::string method;
    std::string url;
    std::optional<Body> body;
};

// Where a request may go: https anywhere, plain http only to this machine (127.0.0.1, localhost,
// [::1]), so that no token crosses a network in the clear. Letter case does not matter.
bool is_loopback_host(std::string_view host);
bool allowed_scheme(std::string_view scheme, std::string_view host);

// A request that got no answer. what() says so in German, with the detail in parentheses;
// callers that know which service it was put detail() into their own words.
class Error : public std::runtime_error {
  public:
    enum class Kind {
        refused,    // the URL is unreadable or not allowed: nothing was sent
        no_answer,  // connection, name resolution, TLS, a time-out, or the client itself
    };
    Error(Kind kind, const std::string& detail);
    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }

  private:
    Kind kind_;
    std::string detail_;
};

class Session {
  public:
    // `headers` go with every request, such as "Authorization: Bearer …".
    explicit Session(std::vector<std::string> headers = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Called about every 20 ms on the calling thread while a request is under way, so that a
    // window can paint; whatever it throws ends the request at once and reaches the caller.
    void set_tick(std::function<void()> tick);
    // Replaces the headers given at construction for every later request; the open connections
    // stay.
    void set_headers(std::vector<std::string> headers);

    // Throws Error when no answer arrives; an answer with any status is returned.
    Response request(const std::string& method, const std::string& url,
                     const std::optional<Body>& body = std::nullopt);

    // How a request of request_all ended: its answer, or the Error that request() would have
    // thrown (`response` is then null). Returning true makes the request once more, with the
    // headers as they are by then.
    using Ended =
        std::function<bool(std::size_t index, const Response* response, const Error* error)>;
    // Makes the requests with up to `in_flight` of them under way at once: over one HTTP/2
    // connection where the server offers it, otherwise over at most `in_flight` kept-alive
    // connections, which stay open for later requests. They start in the order given; `ended`
    // hears of each once, as it ends, in whatever order the answers arrive. A URL that is not
    // allowed ends its request without sending anything. Ticks as request() does; whatever the
    // tick or `ended` throws stops every request still under way and reaches the caller.
    void request_all(const std::vector<Request>& requests, std::size_t in_flight,
                     const Ended& ended);

  private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::vector<std::string> headers_;
    std::function<void()> tick_;
};

}  // namespace parvelo::http
