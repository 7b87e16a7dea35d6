// SPDX-License-Identifier: MIT
#include "headless_chromium.h"

#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "test_support/programs.h"

namespace parvelo::testing {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// Runs one Chromium per object inside a temporary folder and turns the files it leaves there into
// text that a test can check. The constructor starts the process and returns; finish() waits for
// it, and dom(), shown_text(), network() and errors() then read its output, which may be partial
// before that. kill() and gone() cover the process group and also any process that names the
// folder, and the destructor calls both before the folder is removed.
std::string collapse_white_space(const std::string& text) {
    std::string out;
    bool gap = false;
    for (const char c : text) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f') {
            // White space only sets a flag, and only once some text is out, so blanks at either
            // end vanish: "\n a \t b\n" becomes "a b".
            gap = !out.empty();
        } else {
            if (gap) {
                out += ' ';
            }
            gap = false;
            out += c;
        }
    }
    return out;
}

// "…/callback?code=xyz&state=abc" as "…/callback?code=…&state=…": the lines end up in test
// output, and the values say nothing there.
std::string without_query_values(const std::string& url) {
    const auto query = url.find('?');
    if (query == std::string::npos) {
        return url;
    }
    std::string out = url.substr(0, query + 1);
    bool in_value = false;
    for (const char c : url.substr(query + 1)) {
        // Only these two characters end a value; a further "=" inside one is dropped with it.
        // "?code=ab=c&s=1#top" becomes "?code=…&s=…#top".
        if (c == '&' || c == '#') {
            in_value = false;
            out += c;
        } else if (c == '=' && !in_value) {
            in_value = true;
            out += "=…";
        } else if (!in_value) {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::optional<fs::path> HeadlessChromium::find() {
    // A variable set to an empty string counts as not set.
    if (const char* setting = std::getenv("PARVELO_CHROMIUM"); setting && *setting) {
        const fs::path program(setting);
        // A bare name is looked up on PATH, while anything with a folder part, such as
        // "./chromium", must itself be executable. A setting that names nothing gives none and
        // does not fall back to the default browser.
        if (!program.has_parent_path()) {
            return test_support::find_on_path(setting);
        }
        return ::access(program.c_str(), X_OK) == 0 ? std::optional(program) : std::nullopt;
    }
    return test_support::find_on_path("chromium");
}

HeadlessChromium::HeadlessChromium(const fs::path& program, const std::string& url,
                                   const std::string& press) {
    // The DOM from --dump-dom goes to standard output, which is captured as dom.html below; the
    // PDF and the net log are written straight to the paths given here.
    std::vector<std::string> args{
        "--headless",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        // Without these it calls home at every start, and the closed network refuses that.
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        // Names other than the loopback's resolve to nothing, without asking any DNS server.
        "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1",
        "--password-store=basic",  // no keyring of the session that runs the tests
        "--user-data-dir=" + (dir_ / "profile").string(),
        "--log-net-log=" + (dir_ / "net.json").string(),
        "--no-pdf-header-footer",
        "--print-to-pdf=" + (dir_ / "page.pdf").string(),
        "--dump-dom",
    };
    // Chromium refuses to start as root with its sandbox; users never run it so.
    if (::geteuid() == 0) {
        args.push_back("--no-sandbox");
    }
    if (!press.empty()) {
        // The match pattern names no port, so it fits whichever port the simulator listens on.
        dir_.write("press/manifest.json",
                   R"({"manifest_version": 3, "name": "press", "version": "1",
 "content_scripts": [{"matches": ["http://127.0.0.1/*"], "js": ["press.js"]}]})");
        // dump() quotes and escapes the label as JSON, which is also a valid JavaScript string, so
        // a label containing quotes cannot break the script. The comparison is exact, surrounding
        // white space included.
        dir_.write("press/press.js",
                   "for (const b of document.querySelectorAll('button')) {\n"
                   "    if (b.textContent === " +
                       nlohmann::json(press).dump() + ") b.click();\n}\n");
        args.push_back("--load-extension=" + (dir_ / "press").string());
    }
    args.push_back(url);
    // Its home is the run's folder too: the crash handler keeps its reports under the home.
    // Nor does it reach the session's bus, where it would start the accessibility services.
    const std::string home = dir_.path().string();
    process_ = std::make_unique<ChildProcess>(
        program, args, dir_ / "dom.html", dir_ / "errors.txt",
        std::vector<std::string>{"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                                 "XDG_CACHE_HOME=" + home + "/cache",
                                 "DBUS_SESSION_BUS_ADDRESS=disabled:"});
}

// Members go in reverse order of declaration, process_ before dir_. If processes remain after five
// seconds, destruction goes on regardless.
HeadlessChromium::~HeadlessChromium() {
    kill();
    gone(std::chrono::seconds(5));  // before the folder goes: the browser writes into it
}

void HeadlessChromium::kill() {
    process_->kill();
    // The crash handler leaves the group for a session of its own; it names the folder.
    for (const pid_t pid : processes_naming(dir_.path().string())) {
        ::kill(pid, SIGKILL);
    }
}

// The check comes before the deadline, so a limit of zero still looks once. Both conditions are
// needed, because a process outside the group would otherwise go unnoticed; reaping waits until
// neither finds anything.
bool HeadlessChromium::gone(milliseconds limit) const {
    const auto deadline = steady_clock::now() + limit;
    while (true) {
        if (process_->group_gone(milliseconds(0)) &&
            processes_naming(dir_.path().string()).empty()) {
            reap_adopted_daemons();
            return true;
        }
        if (steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
}

// The result is the raw wait status, to be decoded with WIFEXITED and WEXITSTATUS: on Linux an
// exit code of 1 arrives as 256.
std::optional<int> HeadlessChromium::finish(milliseconds limit) {
    const auto status = process_->wait(limit);
    if (!status) {
        process_->kill();
    }
    return status;
}

std::string HeadlessChromium::dom() const {
    return test_support::read_file(dir_ / "dom.html");
}

std::string HeadlessChromium::errors() const {
    return test_support::read_file(dir_ / "errors.txt");
}

std::string HeadlessChromium::shown_text() const {
    if (!fs::exists(dir_ / "page.pdf")) {
        return "(no page printed)";
    }
    const auto pdftotext = test_support::find_on_path("pdftotext");
    if (!pdftotext) {
        return "(pdftotext is not on PATH; scripts/install-deps installs it)";
    }
    ChildProcess convert(
        *pdftotext, {"-enc", "UTF-8", (dir_ / "page.pdf").string(), (dir_ / "page.txt").string()},
        dir_ / "pdftotext.out", dir_ / "pdftotext.err");
    const auto status = convert.wait(seconds(30));
    // The order matters: there is no status after a time-out, and the exit code means something
    // only for a process that exited by itself.
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        return "(pdftotext failed: " + test_support::read_file(dir_ / "pdftotext.err") + ")";
    }
    return collapse_white_space(test_support::read_file(dir_ / "page.txt"));
}

std::vector<std::string> HeadlessChromium::network() const {
    std::string text = test_support::read_file(dir_ / "net.json");
    // With the last argument false, broken JSON gives a discarded value instead of an exception.
    auto log = nlohmann::json::parse(text, nullptr, false);
    if (log.is_discarded()) {
        // A browser that was killed leaves its log open: close the list of events.
        while (!text.empty() && (text.back() == '\n' || text.back() == ',')) {
            // "{…},\n" loses its line break and comma, so that the "]}" added below closes the
            // list and the outer object. A log cut off within an event still fails to parse and
            // ends in the bracketed message.
            text.pop_back();
        }
        log = nlohmann::json::parse(text + "]}", nullptr, false);
    }
    if (!log.is_object() || !log.contains("events")) {
        return {"(no complete net log)"};
    }
    std::map<int, std::string> type_names;
    // Events carry only a number for their type; the log's own constants map names to numbers, and
    // this turns the map round.
    for (const auto& [name, id] : log["constants"]["logEventTypes"].items()) {
        type_names[id.get<int>()] = name;
    }
    // Times are stored as strings of milliseconds. The first event is the zero mark: with a start
    // of "1200", an event at "1500" is shown as "+300 ms".
    const auto start = std::stoll(log["events"].at(0).value("time", "0"));
    std::vector<std::string> lines;
    for (const auto& event : log["events"]) {
        // An event without a type looks up -1, gets an empty name and so matches no branch below.
        const std::string type = type_names[event.value("type", -1)];
        const auto params = event.value("params", nlohmann::json::object());
        const int phase = event.value("phase", 0);
        // The source id ties the lines of one request together.
        const std::string source = "#" + std::to_string(event["source"].value("id", 0));
        std::string line;
        // Phase 1 marks the beginning of an event, so a request is listed once; its end adds a
        // line only if it carries an error.
        if (type == "URL_REQUEST_START_JOB" && phase == 1) {
            line = source + " " + params.value("method", "") + " " +
                   without_query_values(params.value("url", ""));
        } else if (type == "URL_REQUEST_START_JOB" && params.contains("net_error")) {
            line = source + " failed, net error " + params["net_error"].dump();
        } else if (type == "HTTP_TRANSACTION_READ_RESPONSE_HEADERS") {
            const auto headers = params.value("headers", nlohmann::json::array());
            // The first header entry is the status line.
            line = source + " ← " + (headers.empty() ? "" : headers[0].get<std::string>());
        } else if (type == "HTTP_STREAM_JOB_CONTROLLER" && params.value("is_preconnect", false)) {
            // A preconnect opens a connection ahead of any request, which explains a connect line
            // that no request accounts for.
            line = source + " preconnect " + without_query_values(params.value("url", ""));
        } else if (type == "TCP_CONNECT_ATTEMPT" && phase == 1) {
            line = source + " connect " + params.value("address", "");
        } else if (type == "TCP_CONNECT_ATTEMPT" && params.contains("os_error")) {
            line = source + " connect failed, os error " + params["os_error"].dump();
        }
        // Events that matched no branch left the line empty and are passed over.
        if (!line.empty()) {
            lines.push_back("+" + std::to_string(std::stoll(event.value("time", "0")) - start) +
                            " ms " + line);
        }
    }
    return lines;
}

}  // namespace parvelo::testing
