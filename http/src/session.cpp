// SPDX-License-Identifier: MIT
#include "http/session.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <random>
#include <thread>

#include "base/text.h"

namespace parvelo::http {

namespace {

constexpr long CONNECT_TIMEOUT_MS = 10'000;
// A whole request, so that a network that goes dead mid-answer fails instead of hanging.
constexpr long REQUEST_TIMEOUT_MS = 60'000;

void global_init_once() {
    // curl_global_init is not thread-safe on every platform; a function-local static runs it
    // exactly once, and the process keeps it until exit.
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) {
        throw Error(Error::Kind::no_answer,
                    std::string("libcurl-Initialisierung: ") + curl_easy_strerror(rc));
    }
}

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

void append(Slist& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) {
        throw Error(Error::Kind::no_answer, "kein Speicher für die Kopfzeilen");
    }
    (void)list.release();  // curl_slist_append returned the same head, now owning the new node
    list.reset(grown);
}

size_t collect(char* data, size_t size, size_t count, void* user) {
    try {
        static_cast<std::string*>(user)->append(data, size * count);
        return size * count;
    } catch (...) {
        return 0;  // makes libcurl abort the transfer with a write error
    }
}

// Keeps the header lines of the last answer: an interim answer (100 Continue) or a redirect
// starts the list again with its status line.
size_t collect_header(char* data, size_t size, size_t count, void* user) {
    try {
        auto& headers = *static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
        std::string line(data, size * count);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        if (line.rfind("HTTP/", 0) == 0) {
            headers.clear();
        } else if (const auto colon = line.find(':'); colon != std::string::npos && colon > 0) {
            std::size_t start = colon + 1;
            while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) {
                ++start;
            }
            headers.emplace_back(line.substr(0, colon), line.substr(start));
        }
        return size * count;
    } catch (...) {
        return 0;
    }
}

// What every request says of its sender, so that the service's support can tell it apart.
constexpr const char* USER_AGENT = "Parvelo/" PARVELO_VERSION;

std::uint64_t next_random(std::uint64_t& state) {
    // splitmix64: ample for pauses that should not line up and for request ids.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// A random GUID, as the service takes for "client-request-id".
std::string new_request_id(std::uint64_t& state) {
    const std::uint64_t high = next_random(state);
    const std::uint64_t low = next_random(state);
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-4%03x-%04x-%012llx",
                  static_cast<unsigned>(high >> 32), static_cast<unsigned>((high >> 16) & 0xFFFF),
                  static_cast<unsigned>(high & 0x0FFF),
                  static_cast<unsigned>(0x8000 | ((low >> 48) & 0x3FFF)),
                  static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
    return text;
}

// Failures in which the request never left this machine: sending it again is always safe.
bool never_sent(CURLcode rc) {
    return rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY ||
           rc == CURLE_COULDNT_CONNECT;
}

// Failures after the request may have gone out: the connection broke or went silent. Others
// (TLS verification, a refused protocol, the client itself) would fail again the same way.
bool answer_lost(CURLcode rc) {
    return rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR ||
           rc == CURLE_GOT_NOTHING || rc == CURLE_PARTIAL_FILE || rc == CURLE_HTTP2 ||
           rc == CURLE_HTTP2_STREAM;
}

struct EasyFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Checks the URL against the scheme rule before anything is sent; returns whether its host is
// this machine.
bool require_allowed_url(const std::string& url) {
    std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        throw Error(Error::Kind::refused, "ungültige Adresse: " + url);
    }
    auto part = [&](CURLUPart which) {
        char* text = nullptr;
        std::string value;
        if (curl_url_get(parsed.get(), which, &text, 0) == CURLUE_OK && text != nullptr) {
            value = text;
        }
        curl_free(text);
        return value;
    };
    const std::string scheme = part(CURLUPART_SCHEME);
    const std::string host = part(CURLUPART_HOST);
    if (!allowed_scheme(scheme, host)) {
        throw Error(
            Error::Kind::refused,
            scheme + "://" + host + ": nur https, http nur zu 127.0.0.1, localhost oder [::1]");
    }
    return is_loopback_host(host);
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (same_ascii_text(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

bool asks_to_wait(long status) {
    return status == 429 || status == 503 || status == 504;
}

std::optional<std::chrono::milliseconds> retry_after(const Response& response) {
    const std::optional<std::string> value = response.header("Retry-After");
    if (!value || value->empty() || value->size() > 9) {
        return std::nullopt;
    }
    long long seconds = 0;
    for (const char c : *value) {
        if (c < '0' || c > '9') {
            return std::nullopt;  // an HTTP date: the service gives seconds
        }
        seconds = seconds * 10 + (c - '0');
    }
    return std::chrono::milliseconds(seconds * 1000);
}

Pacing Pacing::system() {
    return {[] { return std::chrono::steady_clock::now(); },
            [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

bool is_loopback_host(std::string_view host) {
    return same_ascii_text(host, "127.0.0.1") || same_ascii_text(host, "localhost") ||
           same_ascii_text(host, "[::1]");
}

bool allowed_scheme(std::string_view scheme, std::string_view host) {
    return same_ascii_text(scheme, "https") ||
           (same_ascii_text(scheme, "http") && is_loopback_host(host));
}

Error::Error(Kind kind, const std::string& detail)
    : std::runtime_error(
          (kind == Kind::refused ? "Adresse nicht zulässig (" : "Server nicht erreichbar (") +
          detail + ")"),
      kind_(kind),
      detail_(detail) {}

// One easy handle for the requests and one multi handle that runs them, so that the calling
// thread can tick while a request is under way; the multi handle keeps the open connections
// from one request to the next.
struct Session::Handle {
    using Cleanup = EasyFree;
    struct MultiCleanup {
        void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
    };
    std::unique_ptr<CURLM, MultiCleanup> multi;  // destroyed after curl, which it may hold
    std::unique_ptr<CURL, Cleanup> curl;
};

namespace {

// The easy handle in the multi handle for one transfer, taken out again on every way out (a
// tick that throws included), and the options that point into the request's stack frame reset.
class Transfer {
  public:
    Transfer(CURLM* multi, CURL* curl) : multi_(multi), curl_(curl) {
        if (curl_multi_add_handle(multi_, curl_) != CURLM_OK) {
            throw Error(Error::Kind::no_answer, "libcurl: Anfrage nicht startbar");
        }
    }
    ~Transfer() {
        curl_multi_remove_handle(multi_, curl_);
        curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, nullptr);
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Runs the transfer to its end, calling `tick` about every 20 ms meanwhile.
    CURLcode run(const std::function<void()>& tick) {
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi_, &running) != CURLM_OK) {
                return CURLE_FAILED_INIT;
            }
            if (running == 0) {
                break;
            }
            if (curl_multi_poll(multi_, nullptr, 0, 20, nullptr) != CURLM_OK) {
                return CURLE_FAILED_INIT;
            }
            if (tick) {
                tick();
            }
        }
        int left = 0;
        while (const CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == curl_) {
                return message->data.result;
            }
        }
        return CURLE_FAILED_INIT;
    }

  private:
    CURLM* multi_;
    CURL* curl_;
};

}  // namespace

Session::Session(std::vector<std::string> headers)
    : handle_(std::make_unique<Handle>()),
      headers_(std::move(headers)),
      jitter_state_(
          static_cast<std::uint64_t>(std::random_device{}()) << 32 ^
          static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())) {
    global_init_once();
    handle_->multi.reset(curl_multi_init());
    handle_->curl.reset(curl_easy_init());
    if (!handle_->curl || !handle_->multi) {
        throw Error(Error::Kind::no_answer, "libcurl: kein Handle");
    }
}

void Session::set_tick(std::function<void()> tick) {
    tick_ = std::move(tick);
}

Session::~Session() = default;

void Session::set_headers(std::vector<std::string> headers) {
    headers_ = std::move(headers);
}

void Session::set_pacing(Pacing pacing) {
    const Pacing fallback = Pacing::system();
    if (!pacing.now) {
        pacing.now = fallback.now;
    }
    if (!pacing.sleep) {
        pacing.sleep = fallback.sleep;
    }
    pacing_ = std::move(pacing);
}

void Session::wait_at_gate() {
    for (;;) {
        const auto now = pacing_.now();
        if (now >= gate_) {
            break;
        }
        pacing_.sleep(std::chrono::ceil<std::chrono::milliseconds>(gate_ - now));
    }
    if (paused_) {
        paused_ = false;
        if (pacing_.pausing) {
            pacing_.pausing(std::chrono::milliseconds(0));
        }
    }
}

void Session::hold_back(std::chrono::milliseconds pause) {
    const auto until = pacing_.now() + pause;
    if (until > gate_) {
        gate_ = until;
        if (pacing_.pausing && pause.count() > 0) {
            pacing_.pausing(pause);
            paused_ = true;
        }
    }
}

bool Session::again_after(const Response* response, int curl_code, bool repeat_if_lost, int tries,
                          std::chrono::milliseconds& waited) {
    const auto rc = static_cast<CURLcode>(curl_code);
    std::optional<std::chrono::milliseconds> asked;
    if (response != nullptr) {
        if (!asks_to_wait(response->status)) {
            return false;
        }
        asked = retry_after(*response);
    } else if (!never_sent(rc) && !(repeat_if_lost && answer_lost(rc))) {
        return false;
    }
    if (tries >= pacing_.attempts) {
        return false;
    }
    std::chrono::milliseconds pause{0};
    if (asked) {
        pause = *asked;
    } else {
        // Doubled with each try, then somewhere between half and all of it, so that clients
        // refused together do not come back together.
        const auto full = pacing_.first_backoff * (1LL << std::min(tries - 1, 16));
        const auto share = static_cast<double>(next_random(jitter_state_) >> 11) * 0x1.0p-53;
        pause = std::chrono::milliseconds(
            static_cast<std::int64_t>(static_cast<double>(full.count()) * (0.5 + share / 2)));
    }
    if (waited + pause > pacing_.most_wait) {
        return false;  // longer than is worth waiting: the step fails now
    }
    waited += pause;
    hold_back(pause);
    return true;
}

namespace {

// What one request's options point into; it lives until its transfer has ended.
struct Exchange {
    Slist headers;
    Response response;
    char error_text[CURL_ERROR_SIZE] = {};
};

// Sets one request's options on the handle, after dropping the previous request's (the open
// connections stay). `method`, `url` and `body` must outlive the transfer, as `exchange` must.
void prepare(CURL* curl, const std::string& method, const std::string& url, const Body* body,
             bool loopback, const std::vector<std::string>& header_lines,
             const std::string& request_id, Exchange& exchange) {
    curl_easy_reset(curl);
    for (const std::string& header : header_lines) {
        append(exchange.headers, header);
    }
    exchange.response.client_request_id = request_id;
    append(exchange.headers, "client-request-id: " + request_id);
    // libcurl would add "Expect: 100-continue" to larger bodies; the service needs no such dance.
    append(exchange.headers, "Expect:");
    if (body) {
        append(exchange.headers, "Content-Type: " + body->content_type);
    }

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, exchange.error_text);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, exchange.headers.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange.response.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &collect_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange.response.headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, USER_AGENT);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, REQUEST_TIMEOUT_MS);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // time-outs without SIGALRM
    // Several requests at once share one HTTP/2 connection rather than each opening its own.
    curl_easy_setopt(curl, CURLOPT_PIPEWAIT, 1L);
    if (loopback) {
        // A proxy from the environment cannot reach this machine's own servers.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    }
    if (method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl does not copy the fields: they must outlive the transfer.
        const char* data = body ? body->data.data() : "";
        const size_t size = body ? body->data.size() : 0;
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, data);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
}

Error no_answer(CURLcode rc, const Exchange& exchange) {
    // libcurl's own words for this transfer name the host and the cause; its text for the code
    // alone is the fallback.
    return Error(Error::Kind::no_answer,
                 exchange.error_text[0] != '\0' ? exchange.error_text : curl_easy_strerror(rc));
}

// The easy handles of request_all, each with the request it carries. Whatever way the run ends,
// the handles still under way leave the multi handle before they are cleaned up.
class Lanes {
  public:
    struct Lane {
        std::unique_ptr<Exchange> exchange;  // outlives the handle, whose options point into it
        std::unique_ptr<CURL, EasyFree> curl;
        std::size_t index = 0;
        bool busy = false;
        std::uint64_t refusals_before = 0;  // how many refusals had come when it was sent
    };

    Lanes(CURLM* multi, std::size_t count) : multi_(multi), lanes_(count) {
        for (Lane& lane : lanes_) {
            lane.curl.reset(curl_easy_init());
            if (!lane.curl) {
                throw Error(Error::Kind::no_answer, "libcurl: kein Handle");
            }
        }
    }
    ~Lanes() {
        for (Lane& lane : lanes_) {
            if (lane.busy) {
                curl_multi_remove_handle(multi_, lane.curl.get());
            }
        }
    }
    Lanes(const Lanes&) = delete;
    Lanes& operator=(const Lanes&) = delete;

    Lane* idle() {
        for (Lane& lane : lanes_) {
            if (!lane.busy) {
                return &lane;
            }
        }
        return nullptr;
    }
    Lane* carrying(CURL* curl) {
        for (Lane& lane : lanes_) {
            if (lane.busy && lane.curl.get() == curl) {
                return &lane;
            }
        }
        return nullptr;
    }
    void start(Lane& lane) {
        if (curl_multi_add_handle(multi_, lane.curl.get()) != CURLM_OK) {
            throw Error(Error::Kind::no_answer, "libcurl: Anfrage nicht startbar");
        }
        lane.busy = true;
    }
    void finish(Lane& lane) {
        curl_multi_remove_handle(multi_, lane.curl.get());
        lane.busy = false;
    }

  private:
    CURLM* multi_;
    std::vector<Lane> lanes_;
};

}  // namespace

namespace {

bool repeatable(const Request& request) {
    return request.repeat_if_lost.value_or(request.method == "GET" || request.method == "DELETE");
}

}  // namespace

Response Session::request(const std::string& method, const std::string& url,
                          const std::optional<Body>& body) {
    return request(Request{method, url, body});
}

Response Session::request(const Request& request) {
    const bool loopback = require_allowed_url(request.url);
    CURL* curl = handle_->curl.get();
    const bool may_repeat = repeatable(request);
    std::chrono::milliseconds waited{0};
    bool lost_before = false;
    for (int tries = 1;; ++tries) {
        wait_at_gate();
        Exchange exchange;
        prepare(curl, request.method, request.url, request.body ? &*request.body : nullptr,
                loopback, headers_, new_request_id(jitter_state_), exchange);
        CURLcode rc = CURLE_OK;
        {
            Transfer transfer(handle_->multi.get(), curl);
            rc = transfer.run(tick_);
        }
        if (rc != CURLE_OK) {
            if (again_after(nullptr, rc, may_repeat, tries, waited)) {
                lost_before = lost_before || !never_sent(rc);
                continue;
            }
            throw no_answer(rc, exchange);
        }
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &exchange.response.status);
        exchange.response.after_lost_answer = lost_before;
        if (again_after(&exchange.response, rc, may_repeat, tries, waited)) {
            continue;
        }
        return std::move(exchange.response);
    }
}

void Session::request_all(const std::vector<Request>& requests, std::size_t in_flight,
                          const Ended& ended) {
    if (requests.empty()) {
        return;
    }
    in_flight = std::clamp<std::size_t>(in_flight, 1, requests.size());
    CURLM* multi = handle_->multi.get();
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(in_flight));
    // Keeps that many connections open for the next requests, the single ones included.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(in_flight));

    Lanes lanes(multi, in_flight);
    std::deque<std::size_t> waiting;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        waiting.push_back(i);
    }
    struct Tries {
        int made = 0;
        std::chrono::milliseconds waited{0};
        bool lost = false;
    };
    std::vector<Tries> tries(requests.size());
    // How many may be under way: halved by each refusal for now, one more with each answer to a
    // request sent after the last refusal (those sent before say nothing of the pace now).
    std::size_t allowed = in_flight;
    std::uint64_t refusals = 0;
    std::size_t busy = 0;
    // Gives each idle lane the next request that may be sent; says whether one was started.
    const auto fill = [&] {
        const std::size_t before = busy;
        if (!waiting.empty() && pacing_.now() < gate_) {
            return false;
        }
        if (!waiting.empty()) {
            wait_at_gate();  // open: says the pause is over
        }
        Lanes::Lane* lane = nullptr;
        while (!waiting.empty() && busy < allowed && (lane = lanes.idle()) != nullptr) {
            const std::size_t index = waiting.front();
            waiting.pop_front();
            const Request& request = requests[index];
            bool loopback = false;
            try {
                loopback = require_allowed_url(request.url);
            } catch (const Error& refused) {
                (void)ended(index, nullptr, &refused);  // sending it again would change nothing
                continue;
            }
            lane->exchange = std::make_unique<Exchange>();
            prepare(lane->curl.get(), request.method, request.url,
                    request.body ? &*request.body : nullptr, loopback, headers_,
                    new_request_id(jitter_state_), *lane->exchange);
            lane->index = index;
            lane->refusals_before = refusals;
            lanes.start(*lane);
            ++tries[index].made;
            ++busy;
        }
        return busy > before;
    };

    fill();
    while (busy > 0 || !waiting.empty()) {
        if (busy == 0) {
            // Nothing under way and the gate closed: the pause, with the window's ticks.
            wait_at_gate();
            fill();
            continue;
        }
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            throw Error(Error::Kind::no_answer, "libcurl: Anfragen nicht ausführbar");
        }
        int left = 0;
        while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            const CURLcode rc = message->data.result;
            Lanes::Lane* lane = lanes.carrying(message->easy_handle);
            if (lane == nullptr) {
                continue;
            }
            lanes.finish(*lane);  // `message` is gone from here on
            --busy;
            Exchange& exchange = *lane->exchange;  // kept until the lane's next request
            const std::size_t index = lane->index;
            Tries& tried = tries[index];
            const bool may_repeat = repeatable(requests[index]);
            bool again = false;
            if (rc != CURLE_OK) {
                if (again_after(nullptr, rc, may_repeat, tried.made, tried.waited)) {
                    tried.lost = tried.lost || !never_sent(rc);
                    ++refusals;
                    allowed = std::max<std::size_t>(1, allowed / 2);
                    waiting.push_front(index);
                    continue;
                }
                const Error error = no_answer(rc, exchange);
                again = ended(index, nullptr, &error);
            } else {
                curl_easy_getinfo(lane->curl.get(), CURLINFO_RESPONSE_CODE,
                                  &exchange.response.status);
                exchange.response.after_lost_answer = tried.lost;
                if (again_after(&exchange.response, rc, may_repeat, tried.made, tried.waited)) {
                    ++refusals;
                    allowed = std::max<std::size_t>(1, allowed / 2);
                    waiting.push_front(index);
                    continue;
                }
                if (!asks_to_wait(exchange.response.status) && lane->refusals_before == refusals) {
                    allowed = std::min(in_flight, allowed + 1);
                }
                again = ended(index, &exchange.response, nullptr);
            }
            if (again) {
                waiting.push_front(index);
            }
        }
        if (fill()) {
            continue;  // sent at once, not after the next wait
        }
        if (busy == 0) {
            continue;
        }
        if (curl_multi_poll(multi, nullptr, 0, 20, nullptr) != CURLM_OK) {
            throw Error(Error::Kind::no_answer, "libcurl: Anfragen nicht ausführbar");
        }
        if (tick_) {
            tick_();
        }
    }
}

}  // namespace parvelo::http
