#pragma once
// A small synchronous HTTP layer over one libcurl easy handle. Keeping the handle for the
// session's whole life lets libcurl reuse its open connections across requests.
#include <memory>
#include <optional>
#include <string>

namespace parvelo::http {

struct Response {
    long status = 0;
    std::string body;
};

struct Body {
    std::string content_type;
    std::string data;
};

class Session {
  public:
    // The one header every request carries, such as "Authorization: Bearer …".
    explicit Session(std::string default_header);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Throws std::runtime_error when no answer arrives (connection, TLS, time-out); an answer
    // with any status is returned.
    Response request(const std::string& method, const std::string& url,
                     const std::optional<Body>& body = std::nullopt);

  private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::string default_header_;
};

}  // namespace parvelo::http
