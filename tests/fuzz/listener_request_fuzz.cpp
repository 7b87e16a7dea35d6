// SPDX-License-Identifier: MIT
// Raw bytes as a browser, or anything else on the machine, may send them to the sign-in
// listener: cpp-httplib parses them as it does on the socket and hands every GET to the
// listener's handler. Only a request with this sign-in's state may end the wait, and the code it
// brings is its first non-empty one.
#include <httplib.h>

#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "oauth/listener.h"
#include "oauth/sign_in.h"
#include "redirect_checks.h"

using namespace parvelo::fuzz;

namespace {

// One connection's bytes: read from the input, the answer collected.
class MemoryStream final : public httplib::Stream {
  public:
    explicit MemoryStream(std::string input) : input_(std::move(input)) {}

    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        const std::size_t n = std::min(size, input_.size() - position_);
        input_.copy(ptr, n, position_);
        position_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        output_.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 50000;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = parvelo::oauth::REDIRECT_PORT;
    }
    socket_t socket() const override { return INVALID_SOCKET; }

    const std::string& output() const { return output_; }

  private:
    std::string input_;
    std::size_t position_ = 0;
    std::string output_;
};

// The listener's server, fed from memory instead of a socket; routes and limits as Listener
// sets them.
class MemoryServer final : public httplib::Server {
  public:
    explicit MemoryServer(parvelo::oauth::Handler& handler) {
        set_payload_max_length(16 * 1024);
        Get(".*", [this, &handler](const httplib::Request& request, httplib::Response& response) {
            ++handled;
            method = request.method;
            target = request.target;
            handler.do_GET(request, response);
            status = response.status;
            page = response.body;
        });
    }

    std::string serve(const std::string& bytes) {
        MemoryStream stream(bytes);
        bool closed = false;
        process_request(stream, true, closed, [](httplib::Request&) {});
        return stream.output();
    }

    int handled = 0;
    std::string method;
    std::string target;
    int status = 0;
    std::string page;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    parvelo::oauth::Handler handler(STATE);
    MemoryServer server(handler);
    const std::string answer = server.serve(text_of(data, size));
    const auto redirect = handler.wait(std::chrono::milliseconds(0), {});

    check(answer.empty() || starts_with(answer, "HTTP/1.1 "), "answer is no HTTP answer", answer);
    if (server.handled == 0) {
        check(!redirect, "a request that reached no handler ended the wait");
        return 0;
    }
    const auto query = server.target.find('?');
    const parvelo::oauth::Fields fields = parvelo::oauth::form_decode(
        query == std::string::npos ? "" : server.target.substr(query + 1));
    // Only the browser's GET of the redirect counts; any other method leaves the wait alone.
    const bool ours = server.method == "GET" && first_value(fields, "state") == std::string(STATE);
    check(redirect.has_value() == ours, "the wait ends exactly for this sign-in's state",
          server.target);
    const int refused = server.method == "GET" ? 400 : 405;
    check(server.status == (ours ? 200 : refused), "status of the listener's answer",
          server.target);
    if (ours) {
        check_redirect(*redirect, fields, server.page, server.target);
        check(answer.find(server.page) != std::string::npos, "the page did not reach the browser");
    }
    return 0;
}
