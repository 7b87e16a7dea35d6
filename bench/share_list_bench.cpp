// SPDX-License-Identifier: MIT
// The share list's load against the drive simulator: a history of many shares, every request
// to the drive delayed (and, with --throttled, each refused once with "Retry-After: 1"), timed
// to the first rows and to the end of the cleanup, as the window runs them: at start-up, after a
// new share and at "Liste aktualisieren".
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "base/files.h"
#include "bench.h"
#include "db/db.h"
#include "drive_sim/simulator.h"
#include "graph/graph_client.h"
#include "workflows/drive_presence.h"
#include "workflows/share_history.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The cleanup as it was before its look-ups overlapped: presence() for one path after another.
class OneAfterAnother : public parvelo::db::DriveLookup {
  public:
    // presence_all is not overridden, so the base class's version runs and asks presence() path by
    // path; that is what takes the overlap away. Only a reference is kept, so the wrapped look-up
    // must outlive this object.
    explicit OneAfterAnother(parvelo::db::DriveLookup& drive) : drive_(drive) {}
    std::string drive_id() override { return drive_.drive_id(); }
    parvelo::db::Presence presence(const std::string& path) override {
        return drive_.presence(path);
    }

  private:
    parvelo::db::DriveLookup& drive_;
};

// An access token from the simulator's sign-in, without a browser.
std::string sign_in(parvelo::drive_sim::Simulator& sim) {
    httplib::Client idp("127.0.0.1", sim.port());
    const std::string redirect = "http://localhost:5000/callback";
    // The authorization-code flow in two requests: the first answers with a redirect that carries
    // a code, the second exchanges the code for the token. httplib does not follow redirects by
    // default, so the 302 itself can be read here.
    const auto page = idp.Get(
        "/common/oauth2/v2.0/authorize?client_id=bench&response_type=code&scope=Files."
        "ReadWrite&redirect_uri=http%3A%2F%2Flocalhost%3A5000%2Fcallback");
    if (!page || page->status != 302) {
        throw std::runtime_error("authorize failed");
    }
    const std::string location = page->get_header_value("Location");
    const auto at = location.find("code=");
    // Skips the five characters of "code=" and stops before the next parameter: in
    // "cb?code=abc&x=1" at is 3 and the ampersand 11, so 3 characters are taken from position 8.
    // Without an ampersand the length is huge and substr cuts it at the end of the text.
    const std::string code = location.substr(at + 5, location.find('&', at) - at - 5);
    const auto token =
        idp.Post("/common/oauth2/v2.0/token", httplib::Params{{"grant_type", "authorization_code"},
                                                              {"client_id", "bench"},
                                                              {"code", code},
                                                              {"redirect_uri", redirect}});
    if (!token || token->status != 200) {
        throw std::runtime_error("token failed");
    }
    return nlohmann::json::parse(token->body).at("access_token").get<std::string>();
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Timing {
    double first_rows_ms = 0;
    double cleanup_done_ms = 0;
    std::size_t rows_after = 0;
};

// One load of the share list with a client of its own, as each load signs in anew. Overlapping:
// the rows from the history first, then the cleanup; one after another: the cleanup first, then
// the rows, as the window did before.
Timing load(const std::string& token, const std::string& graph_url, bool sequential) {
    // The clock starts before the client exists, so whatever setting it up costs counts towards
    // both times.
    const auto start = Clock::now();
    Timing timing;
    parvelo::graph::GraphClient gc(token, graph_url);
    parvelo::DrivePresence drive(gc);
    if (sequential) {
        OneAfterAnother old(drive);
        parvelo::db::cleanup_missing(old);
        timing.cleanup_done_ms = ms_since(start);
        // The list is read only after the whole cleanup, so here the first rows come later than
        // the cleanup's end.
        timing.rows_after = parvelo::db::list_shares().size();
        timing.first_rows_ms = ms_since(start);
    } else {
        const auto rows = parvelo::db::list_shares();
        timing.first_rows_ms = ms_since(start);
        std::size_t dropped = 0;
        parvelo::db::CleanupReport report;
        // The rows were read before the cleanup, so the drops are counted as they are reported and
        // subtracted at the end, instead of reading the list again.
        report.dropped = [&](std::int64_t) { ++dropped; };
        parvelo::db::cleanup_missing(drive, parvelo::db::DB_PATH, nullptr, report);
        timing.cleanup_done_ms = ms_since(start);
        timing.rows_after = rows.size() - dropped;
    }
    return timing;
}

std::string folder_name(std::size_t i) {
    // 32 bytes hold the longest case: 9 characters of prefix, 20 digits and the terminator.
    char name[32];
    std::snprintf(name, sizeof name, "Freigabe_%05zu", i);
    return name;
}

}  // namespace

int bench_share_list(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: parvelo-bench share-list RECORDS DELAY_MS [RUNS] "
                     "[--sequential] [--throttled]\n");
        return 2;
    }
    const std::size_t records = std::strtoul(argv[1], nullptr, 10);
    const int delay_ms = std::atoi(argv[2]);
    const int runs = argc > 3 && argv[3][0] != '-' ? std::atoi(argv[3]) : 3;
    bool sequential = false;
    bool throttled = false;
    for (int i = 3; i < argc; ++i) {
        sequential = sequential || std::strcmp(argv[i], "--sequential") == 0;
        throttled = throttled || std::strcmp(argv[i], "--throttled") == 0;
    }

    const parvelo::files::TempFolder temp("pvo_bench_");
    const fs::path root = temp.path() / "OneDrive";
    const fs::path share_area = root / "Bilder" / "Share";
    fs::create_directories(share_area);
    const fs::path work = temp.path() / "work";
    fs::create_directories(work);
    fs::current_path(work);

    parvelo::drive_sim::Options options;
    options.root = root;
    parvelo::drive_sim::Simulator sim(options);
    sim.start();
    const std::string token = sign_in(sim);
    const std::string graph_url = sim.base_url() + "/v1.0";
    httplib::Client control("127.0.0.1", sim.port());

    // Every tenth share's folder is gone from the cloud; the others are there, recorded with the
    // ids the drive gave them.
    parvelo::db::init_db();
    parvelo::graph::GraphClient setup(token, graph_url);
    const std::string drive_id = setup.drive_id();
    std::size_t made = 0;
    const auto add = [&] {
        const std::string name = folder_name(made);
        const std::string path = "/Bilder/Share/" + name;
        std::string item_id = "I" + std::to_string(made);
        if (made % 10 != 3) {
            fs::create_directories(share_area / name);
            item_id = setup.get_item_by_path(path).value().id;
        }
        parvelo::db::add_share(item_id, path, "https://1drv.ms/f/" + name, "", "view", "anonymous",
                               "2024-03-05T09:04:07", drive_id);
        ++made;
    };
    while (made < records) {
        add();
    }
    // Before each load: every drive request delayed, and with --throttled first refused once.
    const auto faults = [&] {
        control.Post("/_sim/reset", "{}", "application/json");  // the log, and the faults
        if (throttled) {
            const nlohmann::json throttle = {{"kind", "status"},        {"status", 429},
                                             {"retry_after", 1},        {"each_once", true},
                                             {"path_prefix", "/v1.0/"}, {"count", 1000000}};
            control.Post("/_sim/faults", throttle.dump(), "application/json");
        }
        const nlohmann::json delay = {{"kind", "delay"},
                                      {"path_prefix", "/v1.0/"},
                                      {"delay_ms", delay_ms},
                                      {"count", 1000000}};
        control.Post("/_sim/faults", delay.dump(), "application/json");
    };

    std::printf("%s, %zu records, %d ms per request%s\n",
                sequential ? "one after another" : "overlapping", records, delay_ms,
                throttled ? ", each refused once with Retry-After: 1" : "");
    std::printf("%-22s %14s %16s %6s %9s\n", "load", "first rows ms", "cleanup done ms", "rows",
                "requests");
    for (int run = 0; run < runs; ++run) {
        const std::pair<const char*, bool> loads[] = {
            {"start-up", false}, {"after a new share", true}, {"Liste aktualisieren", false}};
        for (const auto& [what, new_share] : loads) {
            if (new_share) {
                control.Delete("/_sim/faults");
                add();
            }
            faults();
            const Timing t = load(token, graph_url, sequential);
            const auto log = control.Get("/_sim/log");
            const std::size_t sent =
                log ? nlohmann::json::parse(log->body)["requests"].size() : std::size_t{0};
            std::printf("%-22s %14.0f %16.0f %6zu %9zu\n", what, t.first_rows_ms, t.cleanup_done_ms,
                        t.rows_after, sent);
            std::fflush(stdout);
        }
    }
    const auto connections = control.Get("/_sim/connections");
    std::printf("connections of the last load: %s\n",
                connections ? connections->body.c_str() : "?");
    sim.stop();
    fs::current_path(temp.path());
    return 0;
}
