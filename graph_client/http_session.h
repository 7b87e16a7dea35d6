#pragma once
// A small synchronous HTTP layer over one libcurl easy handle. Keeping the handle for the
// session's whole life lets libcurl reuse its open connections across requests.
#include <memory>
#include <optional>
#include <string>

namespace graph {

struct HttpResponse {
    long status = 0;
    std::string body;
};

struct HttpBody {
    std::string content_type;
    std::string data;
};

class HttpSession {
  public:
    // The one header every request carries, such as "Authorization: Bearer …".
    explicit HttpSession(std::string default_header);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Throws std::runtime_error when no answer arrives (connection, TLS, time-out); an answer
    // with any status is returned.
    HttpResponse request(const std::string& method, const std::string& url,
                         const std::optional<HttpBody>& body = std::nullopt);

  private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::string default_header_;
};

}  // namespace graph
