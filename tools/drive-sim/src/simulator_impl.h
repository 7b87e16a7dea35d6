// SPDX-License-Identifier: MIT
// Inside of Simulator, shared by the files that serve its routes.
#pragma once

#include "auth.h"
#include "connections.h"
#include "drive.h"
#include "drive_sim/simulator.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace parvelo::drive_sim {

// One injected fault: it hits the next `remaining` requests that match.
struct Fault {
    std::uint64_t id = 0;
    std::string method;  // empty: any
    std::string path_contains;
    std::string path_prefix;
    std::string kind;  // "status", "not_json", "delay", "drop"
    int status = 500;
    std::string code;
    std::string message;
    std::optional<std::string> body;  // replaces the Graph error body of "status"
    std::string content_type = "application/json";
    int delay_ms = 0;
    int remaining = 1;
    // "Retry-After" in seconds on a "status" answer, as the service throttles.
    std::optional<int> retry_after;
    // Hits only a request's first arrival: a repeat of the same method and target passes, as a
    // throttled request does once the client has waited.
    bool each_once = false;
    std::set<std::string> seen;  // "METHOD target" of the requests it has hit, for `each_once`

    nlohmann::ordered_json to_json() const;
};

struct Simulator::Impl {
    explicit Impl(Options opts);

    // Entry point of every request.
    void dispatch(const httplib::Request& req, httplib::Response& res);

    void serve_graph(const httplib::Request& req, httplib::Response& res,
                     const std::string& raw_path);
    // The drive routes after the token check, with `mutex` held.
    void serve_drive(const httplib::Request& req, httplib::Response& res,
                     const std::string& raw_path);
    // POST /v1.0/$batch: up to 20 requests in one, each answered as on its own.
    void serve_batch(const httplib::Request& req, httplib::Response& res);
    void serve_authorize(const httplib::Request& req, httplib::Response& res,
                         const std::string& tenant, const std::string& query);
    void serve_consent(const httplib::Request& req, httplib::Response& res,
                       const std::string& tenant);
    void serve_token(const httplib::Request& req, httplib::Response& res);
    void serve_page(httplib::Response& res, const std::string& raw_path);
    void serve_control(const httplib::Request& req, httplib::Response& res,
                       const std::string& raw_path);

    // Writes the state file when something changed; call with `mutex` held.
    void persist();
    // Closes the client's connection without an answer.
    void drop_connection(const httplib::Request& req);
    // The new entry's "seq".
    std::uint64_t log_request(const httplib::Request& req);
    std::optional<Fault> take_fault(const httplib::Request& req, const std::string& raw_path);

    Options options;
    std::mutex mutex;
    std::condition_variable stop_signal;  // wakes injected delays on stop
    bool stopping = false;

    Drive drive;
    Auth auth;
    std::map<std::string, AuthorizationRequest> consents;  // waiting for a decision

    std::vector<nlohmann::ordered_json> log;
    std::uint64_t log_seq = 0;
    std::vector<Fault> faults;
    std::uint64_t fault_seq = 0;

    // Connections: every accepted one gets a serial; the worker thread that serves it
    // is mapped to it so that a request knows its connection.
    std::uint64_t connection_serial = 0;
    std::uint64_t accepted = 0;
    std::map<std::thread::id, std::uint64_t> connection_of_thread;
    std::set<std::uint64_t> api_connections;

    std::unique_ptr<HttpServer> server = make_http_server();
    std::thread thread;
    int port = 0;
    std::string base_url;
    bool started = false;
};

// Helpers shared by the route files.
void json_answer(httplib::Response& res, int status, const nlohmann::ordered_json& body);
void graph_error(httplib::Response& res, int status, const std::string& code,
                 const std::string& message);
std::string default_error_code(int status);

}  // namespace parvelo::drive_sim
