// SPDX-License-Identifier: MIT
#pragma once
// A small synchronous HTTP layer over one libcurl easy handle. Keeping the handle for the
// session's whole life lets libcurl reuse its open connections across requests. A request that
// the service refused for now (429, 503, 504), or whose connection failed, is asked again after
// the pause the service asked for, or after a growing one: a few times, within a bounded wait.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parvelo::http {

struct Response {
    long status = 0;
    std::string body;
    // The answer's header lines, names as sent.
    std::vector<std::pair<std::string, std::string>> headers = {};
    // The id this request carried as "client-request-id".
    std::string client_request_id = {};
    // An earlier try of this request lost its answer and may have been carried out.
    bool after_lost_answer = false;

    // The first header of that name, letter case aside.
    std::optional<std::string> header(std::string_view name) const;
};

struct Body {
    std::string content_type;
    std::string data;
};

struct Request {
    std::string method;
    std::string url;
    std::optional<Body> body;
    // Whether the request may be sent again when its connection failed after it may have gone
    // out; none: a GET or a DELETE may, anything else may not. A refusal with 429, 503 or 504,
    // and a connection that never opened, are asked again whatever this says.
    std::optional<bool> repeat_if_lost = std::nullopt;
};

// How a session asks again: its clock and sleep (the sleep of a window ticks), whom it tells of
// each pause, and the bounds per request.
struct Pacing {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    // Hears the length of each pause before it begins, and zero once the requests go on.
    std::function<void(std::chrono::milliseconds)> pausing = {};
    int attempts = 5;                                // tries of one request, the first included
    std::chrono::milliseconds most_wait{60'000};     // its pauses together
    std::chrono::milliseconds first_backoff{1'000};  // without Retry-After; doubled each time

    static Pacing system();
};

// The pause that a refusal asks for: its Retry-After in seconds, none without one (or with a
// form this client does not read).
std::optional<std::chrono::milliseconds> retry_after(const Response& response);
// Whether the answer says "not now": 429, 503 or 504.
bool asks_to_wait(long status);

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
    // Replaces the clock, sleep and bounds of the pauses (Pacing::system() at first).
    void set_pacing(Pacing pacing);

    // Throws Error when no answer arrives; an answer with any status is returned. A refusal for
    // now, or a lost connection, is asked again within the pacing's bounds; the last answer (or
    // failure) is the result.
    Response request(const std::string& method, const std::string& url,
                     const std::optional<Body>& body = std::nullopt);
    Response request(const Request& request);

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
    // The requests share one gate: when one is told to wait, none starts before that pause is
    // over, and fewer run at once from then on, more again as answers come.
    void request_all(const std::vector<Request>& requests, std::size_t in_flight,
                     const Ended& ended);

    // Closes the gate for `pause`, as a refusal would, for what the caller read in an answer
    // itself (a refusal inside a batch): no request of this session starts before it is over.
    void hold_back(std::chrono::milliseconds pause);
    const Pacing& pacing() const { return pacing_; }

  private:
    struct Handle;
    // Before a try of a request: holds it back while the gate is closed.
    void wait_at_gate();
    // After a try: whether to try again, having closed the gate for the pause; `waited` is the
    // request's pauses so far, `tries` its tries.
    bool again_after(const Response* response, int curl_code, bool repeat_if_lost, int tries,
                     std::chrono::milliseconds& waited);
    std::unique_ptr<Handle> handle_;
    std::vector<std::string> headers_;
    std::function<void()> tick_;
    Pacing pacing_ = Pacing::system();
    std::chrono::steady_clock::time_point gate_{};  // no request starts before
    bool paused_ = false;  // `pausing` was told of a pause that has not been said over
    std::uint64_t jitter_state_;
};

}  // namespace parvelo::http
