// SPDX-License-Identifier: MIT
// A simulator started in-process on a free port over a temporary root, with an
// HTTP client and a sign-in shortcut.
#pragma once

#include "drive_sim/encoding.h"
#include "drive_sim/simulator.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include "base/utf8.h"
#include "test_support/temp_dir.h"

namespace parvelo::drive_sim::test {

using TempDir = parvelo::test_support::TempDir;

using parvelo::test_support::read_file;

// The verifier/challenge pair of a PKCE S256 sign-in, computed with the
// openssl command line (sha256, then Base64url without padding).
inline constexpr const char* kVerifier = "dBjftJeZ4CVP-mJ92K1rmjxRp6qOKKT_xU7wzlm9vng";
// A SHA-256 digest of 32 bytes becomes 43 Base64url characters without padding. Change it only
// together with kVerifier, or exchanges built by code_form() will be refused.
inline constexpr const char* kChallenge = "0CZTdCXMFlL2BkIBESwdW4zc9kCBLUwko3AEf6e_lo4";
// Nothing needs to listen here: the tests read the Location header and do not follow it.
inline constexpr const char* kRedirect = "http://localhost:5000/callback";

// The answer's bytes to a GET sent over a plain socket. httplib's client decodes
// a Location header, so tests that look at its encoding read it this way.
inline std::string raw_get(int port, const std::string& target) {
    // auto, because Winsock's socket type is not int.
    const auto fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // If connecting or sending fails, the answer stays empty and the caller's own checks report
    // it.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // "Connection: close" matters: the loop below reads until the server closes, so on a kept
        // connection it would wait for the server's timeout.
        const std::string request =
            "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        // Winsock counts in int, POSIX in size_t; a request this short fits either.
        const auto length = static_cast<int>(request.size());
        if (::send(fd, request.data(), length, 0) == length) {
            char buffer[4096];
            long n = 0;
            while ((n = ::recv(fd, buffer, static_cast<int>(sizeof buffer), 0)) > 0) {
                // Appends by count, because the buffer is not null-terminated and one answer may
                // arrive in several pieces.
                answer.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
#ifdef _WIN32
    ::closesocket(fd);
#else
    ::close(fd);
#endif
    return answer;
}

// A test calls start() first, since the simulator and the client do not exist before that. The
// Graph helpers go through auth(), which signs in on first use: authorize() yields a code,
// exchange() turns it into tokens, and token() stores the access token for later calls. control()
// and exchange() send no token.
class SimFixture : public ::testing::Test {
  protected:
    // The options are taken by value, so replacing the root does not touch the caller's copy. A
    // root set by the test is overwritten.
    void start(Options options = {}) {
        options.root = root_.path();
        sim_ = std::make_unique<Simulator>(options);
        // Must come before client(), which asks the simulator for its port.
        sim_->start();
        http_ = client();
    }

    void TearDown() override {
        // The client goes first, so its connection is closed before the simulator stops. sim_ is
        // still null if the test never called start().
        http_.reset();
        if (sim_) {
            sim_->stop();
        }
    }

    // Gives a separate client with its own connection, for tests that count connections or keep
    // one open.
    std::unique_ptr<httplib::Client> client() const {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", sim_->port());
        c->set_url_encode(false);  // targets go out exactly as the tests write them
        c->set_read_timeout(10, 0);
        return c;
    }

    std::filesystem::path local(const std::string& relative) const {
        // Names in the tests are UTF-8. A path made directly from a narrow string would be read in
        // the system's code page on Windows.
        return root_.path() / parvelo::from_utf8(relative);
    }

    // The redirect's query parameters after an authorize request.
    FormPairs authorize(const std::string& scope, const std::string& state = "st-1",
                        const std::string& client_id = "client-1") {
        const std::string target =
            "/common/oauth2/v2.0/authorize?" + encode_form({{"client_id", client_id},
                                                            {"response_type", "code"},
                                                            {"redirect_uri", kRedirect},
                                                            {"response_mode", "query"},
                                                            {"scope", scope},
                                                            {"code_challenge", kChallenge},
                                                            {"code_challenge_method", "S256"},
                                                            {"state", state}});
        auto res = http_->Get(target.c_str());
        // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is
        // recorded here and an empty list returned below.
        EXPECT_TRUE(res);
        if (!res) {
            return {};
        }
        EXPECT_EQ(res->status, 302) << res->body;
        const std::string location = res->get_header_value("Location");
        const std::string prefix = std::string(kRedirect) + "?";
        EXPECT_EQ(location.rfind(prefix, 0), 0u) << location;
        return parse_form(location.substr(prefix.size()));
    }

    // The result is empty when no answer arrived, so check it before using "->".
    httplib::Result exchange(const FormPairs& form) {
        return http_->Post("/common/oauth2/v2.0/token", encode_form(form),
                           "application/x-www-form-urlencoded");
    }

    // The order of the fields is part of the contract: the exchange error cases change or remove
    // them by index. Client id and redirect URI must match what authorize() sends.
    FormPairs code_form(const std::string& code, const std::string& verifier = kVerifier) {
        return {{"client_id", "client-1"},
                {"grant_type", "authorization_code"},
                {"code", code},
                {"redirect_uri", kRedirect},
                {"code_verifier", verifier},
                {"scope", "Files.ReadWrite"}};
    }

    // A full sign-in; returns the token endpoint's answer.
    nlohmann::json sign_in(const std::string& scope = "Files.ReadWrite offline_access") {
        const auto code = form_value(authorize(scope), "code");
        EXPECT_TRUE(code);
        // A missing code is sent as an empty string, so the failure shows up as a refused
        // exchange.
        auto res = exchange(code_form(code.value_or("")));
        EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
        // No answer gives a null value, and an answer that is not JSON gives a discarded one;
        // neither throws.
        return res ? nlohmann::json::parse(res->body, nullptr, false) : nlohmann::json();
    }

    // Signs in on the first call only, which adds an authorize and a token request to the log.
    // After a full reset, clear token_ to force a new sign-in. If a sign-in yields no token,
    // token_ stays empty and the next call tries again.
    std::string token() {
        if (token_.empty()) {
            token_ = sign_in().value("access_token", "");
        }
        return token_;
    }

    httplib::Headers auth() { return {{"Authorization", "Bearer " + token()}}; }

    // auth() is evaluated before the request goes out, so the first call may send three requests
    // in all.
    httplib::Result get(const std::string& target) { return http_->Get(target.c_str(), auth()); }
    httplib::Result del(const std::string& target) { return http_->Delete(target.c_str(), auth()); }
    httplib::Result post_json(const std::string& target, const nlohmann::json& body) {
        return http_->Post(target.c_str(), auth(), body.dump(), "application/json");
    }
    // Control routes need no sign-in. Without a body, an empty JSON object is sent.
    httplib::Result control(const std::string& route,
                            const nlohmann::json& body = nlohmann::json::object()) {
        return http_->Post(("/_sim" + route).c_str(), body.dump(), "application/json");
    }

    // GET by drive path; `encoded` is the part after "root:" as sent.
    httplib::Result item(const std::string& encoded) {
        return get("/v1.0/me/drive/root:" + encoded);
    }
    // Returns an empty string on failure, so tests that compare two ids for inequality also check
    // that the new one is not empty.
    std::string item_id(const std::string& encoded) {
        auto res = item(encoded);
        EXPECT_TRUE(res && res->status == 200) << encoded;
        return res && res->status == 200 ? nlohmann::json::parse(res->body).value("id", "") : "";
    }

    // Null without an answer, discarded when the text is not JSON, so a check on the content fails
    // instead of the parser throwing.
    static nlohmann::json body(const httplib::Result& res) {
        return res ? nlohmann::json::parse(res->body, nullptr, false) : nlohmann::json();
    }

    // Declared first and so destroyed last: the folder outlives the simulator that serves it.
    TempDir root_;
    std::unique_ptr<Simulator> sim_;
    std::unique_ptr<httplib::Client> http_;
    // Empty means not signed in yet.
    std::string token_;
};

}  // namespace parvelo::drive_sim::test
