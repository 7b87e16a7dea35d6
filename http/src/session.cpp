#include "http/session.h"

#include <curl/curl.h>

#include <stdexcept>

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
        throw std::runtime_error(std::string("libcurl initialisation failed: ") +
                                 curl_easy_strerror(rc));
    }
}

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

void append(Slist& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) {
        throw std::runtime_error("out of memory building request headers");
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

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The access token must never travel in the clear: plain http is for local test servers only.
// Returns whether the host is a loopback address.
bool require_safe_scheme(const std::string& url) {
    std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        throw std::runtime_error("invalid URL: " + url);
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
    const bool loopback = host == "127.0.0.1" || host == "localhost" || host == "[::1]";
    if (scheme == "https" || (scheme == "http" && loopback)) {
        return loopback;
    }
    throw std::runtime_error("refusing " + scheme + "://" + host +
                             ": only https, or plain http to a loopback host, is allowed");
}

}  // namespace

struct Session::Handle {
    struct Cleanup {
        void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    };
    std::unique_ptr<CURL, Cleanup> curl;
};

Session::Session(std::string default_header)
    : handle_(std::make_unique<Handle>()), default_header_(std::move(default_header)) {
    global_init_once();
    handle_->curl.reset(curl_easy_init());
    if (!handle_->curl) {
        throw std::runtime_error("libcurl could not create a handle");
    }
}

Session::~Session() = default;

Response Session::request(const std::string& method, const std::string& url,
                          const std::optional<Body>& body) {
    const bool loopback = require_safe_scheme(url);
    CURL* curl = handle_->curl.get();
    // Reset drops the previous request's options but keeps the open connections.
    curl_easy_reset(curl);

    Slist headers;
    append(headers, default_header_);
    // libcurl would add "Expect: 100-continue" to larger bodies; the service needs no such dance.
    append(headers, "Expect:");
    if (body) {
        append(headers, "Content-Type: " + body->content_type);
    }

    Response response;
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, REQUEST_TIMEOUT_MS);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // time-outs without SIGALRM
    if (loopback) {
        // A proxy from the environment cannot reach this machine's own servers.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    }
    if (method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl does not copy the fields: they must outlive curl_easy_perform.
        const char* data = body ? body->data.data() : "";
        const size_t size = body ? body->data.size() : 0;
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, data);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    const CURLcode rc = curl_easy_perform(curl);
    // The error buffer lives on this stack frame only.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    if (rc != CURLE_OK) {
        std::string text = curl_easy_strerror(rc);
        if (error_text[0] != '\0') {
            text += " (" + std::string(error_text) + ")";
        }
        throw std::runtime_error(text);
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

}  // namespace parvelo::http
