// SPDX-License-Identifier: MIT
#include "base/files.h"
#include "drive_sim/encoding.h"
#include "simulator_impl.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace parvelo::drive_sim {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Written by persist() and compared when a state is loaded. A file with another number, or with
// none, is refused, so raise it when the stored layout changes.
constexpr int kStateVersion = 1;
// A connection keeps its worker for as long as it stays open, so with 16 open connections a
// further one waits in the queue.
constexpr std::size_t kWorkerThreads = 16;

// httplib's own pool, counting each accepted connection and telling the handler
// which connection its thread serves.
class CountingPool : public httplib::ThreadPool {
  public:
    explicit CountingPool(Simulator::Impl& sim) : ThreadPool(kWorkerThreads), sim_(sim) {}

    // httplib calls this once for each accepted connection, not for each request. The serial is
    // taken at acceptance, so connections are numbered in the order they came in, even if they
    // wait for a worker.
    void enqueue(std::function<void()> fn) override {
        std::uint64_t serial = 0;
        {
            const std::lock_guard lock(sim_.mutex);
            serial = ++sim_.connection_serial;
            ++sim_.accepted;
        }
        // The thread's id is known only once a worker picks the task up, so the entry is made
        // inside the task. The lock ends before fn() because fn serves the requests, and dispatch
        // takes the same mutex.
        ThreadPool::enqueue([this, serial, fn = std::move(fn)] {
            {
                const std::lock_guard lock(sim_.mutex);
                sim_.connection_of_thread[std::this_thread::get_id()] = serial;
            }
            fn();
            // The worker goes on to other connections, so its entry is removed once this one is
            // done.
            const std::lock_guard lock(sim_.mutex);
            sim_.connection_of_thread.erase(std::this_thread::get_id());
        });
    }

  private:
    Simulator::Impl& sim_;
};

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

ordered_json Fault::to_json() const {
    ordered_json j;
    j["id"] = id;
    j["method"] = method;
    j["path_contains"] = path_contains;
    j["path_prefix"] = path_prefix;
    j["kind"] = kind;
    j["status"] = status;
    j["code"] = code;
    j["message"] = message;
    j["delay_ms"] = delay_ms;
    // Left out when unset, so a reader can tell "no Retry-After header" from a value of 0.
    if (retry_after) {
        j["retry_after"] = *retry_after;
    }
    j["each_once"] = each_once;
    j["remaining"] = remaining;
    return j;
}

// Used when a fault gives no code of its own and when httplib refuses a request by itself.
// Statuses not listed, such as 500, give "generalException".
std::string default_error_code(int status) {
    switch (status) {
        case 400:
            return "invalidRequest";
        case 401:
            return "InvalidAuthenticationToken";
        case 403:
            return "accessDenied";
        case 404:
            return "itemNotFound";
        case 409:
            return "nameAlreadyExists";
        case 429:
            return "activityLimitReached";
        case 503:
            return "serviceNotAvailable";
        case 504:
            return "gatewayTimeout";
        default:
            return "generalException";
    }
}

void json_answer(httplib::Response& res, int status, const ordered_json& body) {
    res.status = status;
    // By default dump() throws on text that is not valid UTF-8. With "replace" such bytes turn
    // into the replacement character and the answer still goes out. The -1 asks for compact output
    // on one line.
    res.set_content(body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
                    "application/json");
}

void graph_error(httplib::Response& res, int status, const std::string& code,
                 const std::string& message) {
    ordered_json inner;
    inner["date"] = iso8601(now_seconds());
    // The same ids as the answer's headers, where dispatch gave it some.
    const auto id_of = [&](const char* header) {
        const std::string given = res.get_header_value(header);
        return given.empty() ? random_token(16) : given;
    };
    inner["request-id"] = id_of("request-id");
    inner["client-request-id"] = id_of("client-request-id");
    ordered_json error;
    error["code"] = code;
    error["message"] = message;
    error["innerError"] = inner;
    json_answer(res, status, ordered_json{{"error", error}});
}

// Without a state file, or when it does not exist yet, the simulator starts from the options
// alone. A file that exists but cannot be read or understood makes the constructor throw, rather
// than starting with an empty state.
Simulator::Impl::Impl(Options opts)
    : options(std::move(opts)),
      drive(options.root, options.sync_delay),
      auth(options.token_lifetime) {
    drive.set_upload_delay(options.upload_delay);
    if (!options.state_file) {
        return;
    }
    std::error_code ec;
    if (!fs::exists(*options.state_file, ec)) {
        return;  // written on the first change
    }
    const std::string name = options.state_file->string();
    std::ifstream in(*options.state_file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read the state file " + name);
    }
    std::stringstream text;
    text << in.rdbuf();
    try {
        const json doc = json::parse(text.str());
        // is_object() has to come first, since value() throws on anything but an object. A missing
        // version reads as 0 and so does not match.
        if (!doc.is_object() || doc.value("version", 0) != kStateVersion) {
            throw std::runtime_error("not a state file of this simulator (version " +
                                     std::to_string(kStateVersion) + " expected)");
        }
        drive.load(doc.at("drive"));
        auth.load(doc.at("auth"));
    } catch (const std::exception& e) {
        throw std::runtime_error("state file " + name + " is unusable: " + e.what());
    }
    // Clears the marks that loading may have left, so the first persist() does not write back what
    // was just read.
    drive.take_dirty();
    auth.take_dirty();
}

// Needs the mutex held, as serve_graph does, because it reads the whole drive and token state.
void Simulator::Impl::persist() {
    // Both marks are fetched before the test. Inside the "||" the second call would be skipped
    // whenever the first gave true, and its mark would stay set.
    const bool drive_changed = drive.take_dirty();
    const bool auth_changed = auth.take_dirty();
    if (!options.state_file || !(drive_changed || auth_changed)) {
        return;
    }
    const json doc = {
        {"version", kStateVersion}, {"drive", drive.to_json()}, {"auth", auth.to_json()}};
    // Written beside the target and put in its place, so a crash leaves the old file.
    try {
        parvelo::files::ReplacingFile file(*options.state_file);
        const std::string text = doc.dump(2) + '\n';
        file.write(text.data(), text.size());
        file.commit();
    } catch (const std::runtime_error& e) {
        std::cerr << "parvelo-drive-sim: " << e.what() << '\n';
    }
}

// Adds an entry and returns its number, by which dispatch later finds it to fill in the outcome.
// The mutex must be held.
std::uint64_t Simulator::Impl::log_request(const httplib::Request& req) {
    ordered_json headers = ordered_json::object();
    for (const auto& [name, value] : req.headers) {
        // httplib adds these itself; they were not sent.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
            name == "LOCAL_PORT") {
            continue;
        }
        // A header sent more than once becomes one entry: "a" and "b" are logged as "a, b".
        if (headers.contains(name)) {
            headers[name] = headers[name].get<std::string>() + ", " + value;
        } else {
            headers[name] = value;
        }
    }
    ordered_json entry;
    entry["seq"] = ++log_seq;
    entry["time"] = iso8601(now_seconds(), true);
    entry["method"] = req.method;
    entry["target"] = req.target;
    entry["path"] = req.path;
    entry["headers"] = std::move(headers);
    // JSON strings must be UTF-8, so a binary body is logged in base64url instead.
    entry["body"] = is_valid_utf8(req.body) ? req.body : base64url(req.body);
    // Stays null until record_status fills it in, and for good when the answer was dropped or
    // lost.
    entry["status"] = nullptr;
    log.push_back(std::move(entry));
    return log_seq;
}

// Returns the first fault in list order whose filters all match and uses up one of its turns. An
// empty filter matches everything, as does the method "*". The path filters accept a match in the
// raw or in the decoded path, so both "%20" and a space can be given. The mutex must be held.
std::optional<Fault> Simulator::Impl::take_fault(const httplib::Request& req,
                                                 const std::string& raw_path) {
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        Fault& f = *it;
        if (!f.method.empty() && f.method != "*" && f.method != req.method) {
            continue;
        }
        if (!f.path_contains.empty() && raw_path.find(f.path_contains) == std::string::npos &&
            req.path.find(f.path_contains) == std::string::npos) {
            continue;
        }
        if (!f.path_prefix.empty() && !starts_with(raw_path, f.path_prefix) &&
            !starts_with(req.path, f.path_prefix)) {
            continue;
        }
        // Comes last because the insertion has a side effect: a request is remembered only if the
        // other filters match. The first "GET /a" is refused; the second skips this fault, costs
        // it no turn and may still meet a later one.
        if (f.each_once && !f.seen.insert(req.method + " " + req.target).second) {
            continue;  // asked again after its refusal: this one passes
        }
        // Copied before the erase below, after which f would refer to a removed element.
        Fault hit = f;
        // With "remaining" at 2 the fault strikes twice and is erased on the second hit.
        if (--f.remaining <= 0) {
            faults.erase(it);
        }
        return hit;
    }
    return std::nullopt;
}

void Simulator::Impl::drop_connection(const httplib::Request& req) {
    server->cut(req, port);
}

// Takes each request through the same stages: control calls, logging, choice of a fault, the
// route, and last the outcome in the log. The mutex is held just for the logging and the choice,
// as the serving functions lock it themselves.
void Simulator::Impl::dispatch(const httplib::Request& req, httplib::Response& res) {
    const std::string& target = req.target;
    const std::size_t question = target.find('?');
    // Taken from the target because httplib has already decoded req.path, and the drive routes
    // need the escapes as they were sent. Without a "?" substr takes the whole target.
    const std::string raw_path = target.substr(0, question);
    const std::string query = question == std::string::npos ? "" : target.substr(question + 1);

    // Returns before the log and the faults, so control calls neither appear in the log nor use up
    // a fault.
    if (raw_path == "/_sim" || starts_with(raw_path, "/_sim/")) {
        serve_control(req, res, raw_path);
        return;
    }

    if (starts_with(raw_path, "/v1.0/") || raw_path == "/v1.0") {
        // As the service does: a request id of its own, and the client's echoed (or one made up).
        const std::string client_id = req.get_header_value("client-request-id");
        res.set_header("request-id", random_token(16));
        res.set_header("client-request-id", client_id.empty() ? random_token(16) : client_id);
    }

    std::uint64_t entry = 0;
    std::optional<Fault> fault;
    {
        // Logging and taking the fault share one lock, so with parallel requests the faults are
        // handed out in the order of the log. It is a unique_lock because the wait below has to
        // release it.
        std::unique_lock lock(mutex);
        entry = log_request(req);
        const auto thread = connection_of_thread.find(std::this_thread::get_id());
        if (thread != connection_of_thread.end()) {
            api_connections.insert(thread->second);
        }
        fault = take_fault(req, raw_path);
        if (fault && fault->kind == "delay") {
            // The mutex is free during the wait, so other requests go on. stop() ends the wait
            // early through "stopping". Afterwards the fault is cleared and the request is served
            // as usual.
            stop_signal.wait_for(lock, std::chrono::milliseconds(fault->delay_ms),
                                 [this] { return stopping; });
            fault.reset();
        }
    }
    // Notes either the fault's name or, given a null pointer, the status of the answer. It locks
    // the mutex itself, so it must be called with the mutex free. The search runs from the end,
    // where a recent entry is found soonest.
    const auto record_status = [&](const char* note) {
        const std::lock_guard lock(mutex);
        // Found by its number: a reset may have emptied the log meanwhile.
        for (auto it = log.rbegin(); it != log.rend(); ++it) {
            if ((*it)["seq"] == entry) {
                if (note != nullptr) {
                    (*it)["fault"] = note;
                } else {
                    (*it)["status"] = res.status;
                }
                break;
            }
        }
    };

    // Cut before any routing, so the request has no effect on the drive, unlike "lost" below.
    if (fault && fault->kind == "drop") {
        record_status("drop");
        drop_connection(req);
        return;
    }
    // Carried out as usual, but its answer never arrives.
    const bool lose_answer = fault && fault->kind == "lost";
    // Clearing the fault lets the request pass the error branches and reach its route; the
    // connection is cut after that, at the end.
    if (lose_answer) {
        fault.reset();
    }
    if (fault && fault->kind == "not_json") {
        res.status = fault->status;
        res.set_content("<html><body>Service temporarily unavailable</body></html>", "text/html");
        record_status(nullptr);
        return;
    }
    // Any other kind is answered here: without a body where the status forbids one, else with the
    // fault's own body, else with an error in the API's form. Retry-After is added in each of
    // these cases.
    if (fault) {
        if (fault->status == 204 || fault->status == 304 || fault->status < 200) {
            res.status = fault->status;  // answers that carry no body, by HTTP's rules
        } else if (fault->body) {
            res.status = fault->status;
            res.set_content(*fault->body, fault->content_type);
        } else {
            graph_error(res, fault->status,
                        fault->code.empty() ? default_error_code(fault->status) : fault->code,
                        fault->message.empty() ? "Injected fault" : fault->message);
        }
        if (fault->retry_after) {
            res.set_header("Retry-After", std::to_string(*fault->retry_after));
        }
        record_status(nullptr);
        return;
    }

    // "/{tenant}/oauth2/v2.0/{endpoint}"
    const std::string oauth = "/oauth2/v2.0/";
    // The tenant must be exactly one segment that is not empty. In "/common/oauth2/v2.0/token" the
    // marker and the first slash after index 1 are both at 7, so the tenant is "common". In
    // "/a/b/oauth2/v2.0/token" they are at 4 and 2, and the answer is 404.
    const std::size_t oauth_at = raw_path.find(oauth);
    if (starts_with(raw_path, "/v1.0/") || raw_path == "/v1.0") {
        serve_graph(req, res, raw_path);
    } else if (oauth_at != std::string::npos && oauth_at > 1 && raw_path.find('/', 1) == oauth_at) {
        const std::string tenant = raw_path.substr(1, oauth_at - 1);
        const std::string endpoint = raw_path.substr(oauth_at + oauth.size());
        if (endpoint == "authorize" && req.method == "GET") {
            serve_authorize(req, res, tenant, query);
        } else if (endpoint == "consent" && req.method == "POST") {
            serve_consent(req, res, tenant);
        } else if (endpoint == "token" && req.method == "POST") {
            serve_token(req, res);
        } else {
            res.status = 404;
            res.set_content("Not found", "text/plain");
        }
    } else if (req.method == "GET" &&
               (starts_with(raw_path, "/s/") || starts_with(raw_path, "/items/"))) {
        serve_page(res, raw_path);
    } else {
        res.status = 404;
        res.set_content("Not found", "text/plain");
    }
    // The changes have been made by now. The log gets the note "lost" and the status stays null,
    // since the client saw none.
    if (lose_answer) {
        record_status("lost");
        drop_connection(req);
        return;
    }
    record_status(nullptr);
}

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// The listening thread must be joined before it is destroyed, as destroying a running std::thread
// ends the program.
Simulator::~Simulator() {
    stop();
}

// Sets up the handlers, binds, and starts the thread last, so that port and base_url are in place
// before the first request is served. A second call while running does nothing. When binding fails
// it throws and "started" stays false.
void Simulator::start() {
    Impl& sim = *impl_;
    if (sim.started) {
        return;
    }
    auto& server = *sim.server;
    server.new_task_queue = [&sim]() -> httplib::TaskQueue* {
        // httplib takes ownership of the queue and deletes it when it stops.
        return std::make_unique<CountingPool>(sim).release();
    };
    // The high count keeps httplib from closing a busy connection after a few requests; an idle
    // one is closed after 5 seconds.
    server.set_keep_alive_max_count(100000);
    server.set_keep_alive_timeout(5);
    const auto handler = [&sim](const httplib::Request& req, httplib::Response& res) {
        sim.dispatch(req, res);
    };
    // One pattern for each method, as dispatch does the routing itself.
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    server.Options(".*", handler);
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request& req, httplib::Response& res) {
            // httplib also calls this for error answers that dispatch produced. Those have a body
            // already and are left as they are.
            if (!res.body.empty()) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            // Requests that httplib refuses itself: a request line it cannot parse, or
            // a POST without Content-Length (as "curl -X POST" without "-d" sends).
            const bool no_length =
                (req.method == "POST" || req.method == "PUT" || req.method == "PATCH") &&
                !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding");
            graph_error(res, res.status, default_error_code(res.status),
                        no_length ? "The request needs a Content-Length header (an empty body "
                                    "will do)."
                                  : "Bad request");
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
            // Kept for exceptions that do not derive from std::exception and so carry no text.
            std::string what = "unknown failure";
            try {
                std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            graph_error(res, 500, "generalException", what);
        });

    if (sim.options.port == 0) {
        // The system picks the port here, so it is known, and port() can report it, before
        // listening begins.
        sim.port = server.bind_to_any_port("127.0.0.1");
        if (sim.port <= 0) {
            throw std::runtime_error("cannot bind 127.0.0.1 to a free port");
        }
    } else {
        if (!server.bind_to_port("127.0.0.1", sim.options.port)) {
            throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(sim.options.port));
        }
        sim.port = sim.options.port;
    }
    sim.base_url = "http://127.0.0.1:" + std::to_string(sim.port);
    sim.started = true;
    // Holds a reference to the server, so the server has to outlive the thread; stop() sees to
    // that by joining.
    sim.thread = std::thread([&server] { server.listen_after_bind(); });
}

// The order matters: waiting delays are woken first, then the server stops accepting, then open
// connections are cut, and the join comes last because it waits for the workers to finish. Without
// a prior start() it does nothing.
void Simulator::stop() {
    Impl& sim = *impl_;
    if (!sim.started) {
        return;
    }
    {
        // Set under the mutex so that a delay cannot check "stopping", find it false and then miss
        // the notification before it sleeps.
        const std::lock_guard lock(sim.mutex);
        sim.stopping = true;
    }
    sim.stop_signal.notify_all();
    sim.server->stop();
    // Idle keep-alive connections would hold the workers for their whole time-out.
    sim.server->cut_all(sim.port);
    if (sim.thread.joinable()) {
        sim.thread.join();
    }
    sim.started = false;
}

// Set by start(). When the options ask for port 0, this gives the port that was actually bound.
int Simulator::port() const {
    return impl_->port;
}

std::string Simulator::base_url() const {
    return impl_->base_url;
}

}  // namespace parvelo::drive_sim
