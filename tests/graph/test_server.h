// SPDX-License-Identifier: MIT
#pragma once
// A drive stand-in on 127.0.0.1: a cpp-httplib server on a free port that records every
// request it gets and answers through a handler the test sets.
#include <httplib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test {

struct Seen {
    std::string method;
    std::string target;  // as sent, before the server decodes it
    std::string path;    // decoded
    httplib::Headers headers;
    std::string body;
    int remote_port = -1;
};

class TestServer {
  public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit TestServer(Handler handler) : handler_(std::move(handler)) {
        auto record = [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex_);
                seen_.push_back(
                    {req.method, req.target, req.path, req.headers, req.body, req.remote_port});
            }
            handler_(req, res);
        };
        server_.Get(".*", record);
        server_.Post(".*", record);
        server_.Delete(".*", record);
        server_.set_keep_alive_max_count(1000);
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) {
            throw std::runtime_error("test server could not bind");
        }
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() is a no-op until the accept loop runs, so wait for it.
        while (!server_.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    ~TestServer() { stop(); }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    void stop() {
        server_.stop();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    int port() const { return port_; }
    std::string root() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1.0"; }

    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    Handler handler_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
};

// An answer with a status and a JSON body (empty body: none at all). A 204 never has one:
// bytes after it would be read as the next answer on the same connection.
inline void answer(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    if (!body.empty() && status != 204) {
        res.set_content(body, "application/json");
    }
}

}  // namespace test
