// SPDX-License-Identifier: MIT
#include "http/session.h"

#include <curl/curl.h>

#include <algorithm>
#include <deque>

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
    : handle_(std::make_unique<Handle>()), headers_(std::move(headers)) {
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
             bool loopback, const std::vector<std::string>& header_lines, Exchange& exchange) {
    curl_easy_reset(curl);
    for (const std::string& header : header_lines) {
        append(exchange.headers, header);
    }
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

Response Session::request(const std::string& method, const std::string& url,
                          const std::optional<Body>& body) {
    const bool loopback = require_allowed_url(url);
    CURL* curl = handle_->curl.get();
    Exchange exchange;
    prepare(curl, method, url, body ? &*body : nullptr, loopback, headers_, exchange);

    CURLcode rc = CURLE_OK;
    {
        Transfer transfer(handle_->multi.get(), curl);
        rc = transfer.run(tick_);
    }
    if (rc != CURLE_OK) {
        throw no_answer(rc, exchange);
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &exchange.response.status);
    return std::move(exchange.response);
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
    std::size_t busy = 0;
    // Gives each idle lane the next request that may be sent; says whether one was started.
    const auto fill = [&] {
        const std::size_t before = busy;
        Lanes::Lane* lane = nullptr;
        while (!waiting.empty() && (lane = lanes.idle()) != nullptr) {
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
                    request.body ? &*request.body : nullptr, loopback, headers_, *lane->exchange);
            lane->index = index;
            lanes.start(*lane);
            ++busy;
        }
        return busy > before;
    };

    fill();
    while (busy > 0) {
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
            bool again = false;
            if (rc != CURLE_OK) {
                const Error error = no_answer(rc, exchange);
                again = ended(lane->index, nullptr, &error);
            } else {
                curl_easy_getinfo(lane->curl.get(), CURLINFO_RESPONSE_CODE,
                                  &exchange.response.status);
                again = ended(lane->index, &exchange.response, nullptr);
            }
            if (again) {
                waiting.push_front(lane->index);
            }
        }
        if (fill()) {
            continue;  // sent at once, not after the next wait
        }
        if (busy == 0) {
            break;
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
