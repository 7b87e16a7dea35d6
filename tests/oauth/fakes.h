// SPDX-License-Identifier: MIT
#pragma once
// Fakes for the sign-in tests: an in-memory token store, a temporary working folder, an
// identity endpoint on 127.0.0.1 and a browser that follows its redirect.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "oauth/sign_in.h"
#include "test_support/temp_dir.h"

namespace oauth_test {

using TempDir = parvelo::test_support::TempDir;

// Lets a whole sign-in run inside the test process. The authorization URL goes to FakeBrowser's
// opener, whose thread requests it from FakeIdentity and follows the 302 to the redirect URI with
// code and state; the code's exchange then reaches FakeIdentity's token endpoint, and FakeStore
// keeps whatever record is saved. What the identity and the browser record is guarded by a mutex,
// since server and browser threads write it while a test reads. The replaceable functions and
// FakeStore have no lock, so set them up before any traffic starts.
class FakeStore final : public parvelo::oauth::TokenStore {
  public:
    std::optional<std::string> record;
    int loads = 0;
    int saves = 0;
    bool unreachable = false;

    std::optional<std::string> load() override {
        // Counted before the check, so failed attempts show up in the counter as well; save() does
        // the same and leaves the old record in place when it throws.
        ++loads;
        if (unreachable) {
            throw parvelo::oauth::Error("Fake-Speicher nicht erreichbar");
        }
        return record;
    }
    void save(const std::string& text) override {
        ++saves;
        if (unreachable) {
            throw parvelo::oauth::Error("Fake-Speicher nicht erreichbar");
        }
        record = text;
    }
    std::string name() const override { return "Fake-Speicher"; }

    // Throws if nothing has been saved or the record is not JSON, which ends the calling test.
    nlohmann::json stored() const { return nlohmann::json::parse(record.value()); }
};

// The names of a form in their order, and one value by name.
inline std::vector<std::string> names(const parvelo::oauth::Fields& fields) {
    std::vector<std::string> out;
    for (const auto& f : fields) {
        out.push_back(f.first);
    }
    return out;
}
// The first match wins. The marker at the end tells a missing field from an empty one: "code="
// gives an empty string.
inline std::string value(const parvelo::oauth::Fields& fields, const std::string& name) {
    for (const auto& f : fields) {
        if (f.first == name) {
            return f.second;
        }
    }
    return "<absent>";
}

// The identity platform's two endpoints under /common/oauth2/v2.0 on a free port.
class FakeIdentity {
  public:
    struct Answer {
        int status;
        std::string body;
    };
    // Builds the redirect's query from the authorization request's state.
    std::function<std::string(const std::string& state)> redirect_query = [](const std::string& s) {
        return "code=the-code&state=" + s;
    };
    // Answers a token request by its form.
    std::function<Answer(const parvelo::oauth::Fields& form)> token_answer =
        [](const parvelo::oauth::Fields&) {
            // Contains no refresh_token; a test that needs one sets its own function.
            return Answer{200, R"({"access_token":"fresh","expires_in":3600})"};
        };

    FakeIdentity() {
        server_.Get("/common/oauth2/v2.0/authorize", [this](const httplib::Request& req,
                                                            httplib::Response& res) {
            // Taken from the raw target instead of the parsed parameters, so that the recorded
            // query keeps its original order and escaping.
            const auto q = req.target.find('?');
            const std::string query = q == std::string::npos ? "" : req.target.substr(q + 1);
            {
                // The lock ends with this block, before redirect_query runs. The mutex is not
                // recursive, so a test's function that calls authorize_queries() would otherwise
                // deadlock.
                const std::lock_guard lock(mutex_);
                authorize_queries_.push_back(query);
            }
            const parvelo::oauth::Fields request = parvelo::oauth::form_decode(query);
            // The registered REDIRECT_URI, on any port: the identity platform ignores the port
            // of a http://localhost redirect URI for desktop apps.
            const std::string redirect = value(request, "redirect_uri");
            const std::string host = "http://localhost:";
            const auto port_end = redirect.find_first_not_of("0123456789", host.size());
            const bool registered = redirect.rfind(host, 0) == 0 && port_end != host.size() &&
                                    port_end != std::string::npos &&
                                    redirect.substr(port_end) == "/callback";
            if (!registered) {
                res.status = 400;
                res.set_content("AADSTS50011: redirect URI not registered", "text/plain");
                return;
            }
            res.set_redirect(redirect + "?" + redirect_query(value(request, "state")));
        });
        server_.Post("/common/oauth2/v2.0/token",
                     [this](const httplib::Request& req, httplib::Response& res) {
                         const parvelo::oauth::Fields form = parvelo::oauth::form_decode(req.body);
                         {
                             const std::lock_guard lock(mutex_);
                             token_bodies_.push_back(req.body);
                             content_types_.push_back(req.get_header_value("Content-Type"));
                             // Counts the token requests that carried an Authorization header,
                             // whatever its content.
                             authorization_headers_ += req.has_header("Authorization") ? 1 : 0;
                         }
                         // Runs on a server thread and outside the lock, so it may call the
                         // accessors but must protect state of its own.
                         const Answer answer = token_answer(form);
                         res.status = answer.status;
                         res.set_content(answer.body, "application/json");
                     });
        // Binding before the thread starts fixes the port, so authority() is valid as soon as the
        // constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits until the server accepts requests, so that neither a first request nor an early
        // stop() comes before it is listening.
        while (!server_.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~FakeIdentity() {
        // stop() makes listen_after_bind() return; without it the join would wait forever.
        server_.stop();
        thread_.join();
    }
    // The handlers and the thread hold this object's address, so it must stay where it was built.
    FakeIdentity(const FakeIdentity&) = delete;
    FakeIdentity& operator=(const FakeIdentity&) = delete;

    std::string authority() const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/common";
    }
    std::string config() const {
        return nlohmann::json{{"client_id", "client-123"}, {"authority", authority()}}.dump();
    }
    // What a record issued under config() remembers.
    nlohmann::json issued_for() const {
        // Must agree with config(): the same authority and client_id, and the default graph_url
        // because config() names none.
        return {{"authority", authority()},
                {"client_id", "client-123"},
                {"graph_url", parvelo::oauth::DEFAULT_GRAPH_URL}};
    }
    // The record as if this identity had issued it.
    nlohmann::json issued(nlohmann::json record) const {
        // The record is a copy, so the caller's stays as it was; an issued_for already in it is
        // replaced.
        record["issued_for"] = issued_for();
        return record;
    }

    std::vector<std::string> authorize_queries() const {
        const std::lock_guard lock(mutex_);
        return authorize_queries_;
    }
    std::vector<parvelo::oauth::Fields> token_forms() const {
        const std::lock_guard lock(mutex_);
        std::vector<parvelo::oauth::Fields> out;
        for (const auto& body : token_bodies_) {
            out.push_back(parvelo::oauth::form_decode(body));
        }
        return out;
    }
    std::vector<std::string> token_bodies() const {
        const std::lock_guard lock(mutex_);
        return token_bodies_;
    }
    std::vector<std::string> content_types() const {
        const std::lock_guard lock(mutex_);
        return content_types_;
    }
    int authorization_headers() const {
        const std::lock_guard lock(mutex_);
        return authorization_headers_;
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> authorize_queries_;
    std::vector<std::string> token_bodies_;
    std::vector<std::string> content_types_;
    int authorization_headers_ = 0;
};

struct Page {
    int status = 0;  // 0: no answer
    // For a redirect this holds the Location header instead of the response's body.
    std::string body;
};

// GET on an absolute http URL, as a browser's address bar would send it.
inline Page http_get(const std::string& url, const std::string& method = "GET") {
    const auto host_start = url.find("://") + 3;
    const auto path_start = url.find('/', host_start);
    httplib::Client client(url.substr(0, path_start));
    client.set_url_encode(false);  // sent as written, as a browser does
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    const std::string target = path_start == std::string::npos ? "/" : url.substr(path_start);
    // Any method other than "GET" is sent as a POST without a body.
    const auto result = method == "GET" ? client.Get(target) : client.Post(target);
    if (!result) {
        return {};
    }
    // The client does not follow redirects by itself, so the caller sees each hop and decides.
    if (result->status >= 300 && result->status < 400 && result->has_header("Location")) {
        return {result->status, result->get_header_value("Location")};
    }
    return {result->status, result->body};
}

// The window's open_browser: here a thread that runs `script` with the authorization URL.
class FakeBrowser {
  public:
    std::function<void(const std::string& url)> script = [this](const std::string& url) {
        follow(url);
    };

    ~FakeBrowser() {
        // Waits for every script to finish, so whatever a script captures must outlive this
        // object, and the opener must no longer be in use.
        for (auto& t : threads_) {
            t.join();
        }
    }

    std::function<void(const std::string&)> opener() {
        return [this](const std::string& url) {
            const std::lock_guard lock(mutex_);
            urls_.push_back(url);
            // Returns at once, as the caller still has to answer the redirect that this thread
            // will request. The URL is captured by copy because the reference may be gone by the
            // time the thread runs.
            threads_.emplace_back([this, url] { script(url); });
        };
    }

    // The authorization request, then the redirect to the loopback listener.
    void follow(const std::string& url) {
        const Page redirect = http_get(url);
        record(redirect);
        // A completed run records two pages, the 302 and then the listener's answer; a refused
        // authorization request records just its 400.
        if (redirect.status == 302) {
            record(http_get(redirect.body));
        }
    }
    void record(const Page& page) {
        const std::lock_guard lock(mutex_);
        pages_.push_back(page);
    }
    std::vector<Page> pages() {
        const std::lock_guard lock(mutex_);
        // A copy of what has arrived so far; while a script is still running, its last page may be
        // absent.
        return pages_;
    }
    std::vector<std::string> urls() {
        const std::lock_guard lock(mutex_);
        return urls_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::vector<Page> pages_;
    std::vector<std::string> urls_;
};

}  // namespace oauth_test
