// SPDX-License-Identifier: MIT
#pragma once
// The window on a temporary OneDrive root against an in-process drive simulator. The fake
// browser follows the sign-in page's redirect to the window's real loopback listener.
#include <httplib.h>

#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "db/db.h"
#include "drive_sim/simulator.h"
#include "test_support/photos.h"
#include "window_test/window_fixture.h"

namespace parvelo::testing {

// What the window says of the simulator's account after a sign-in.
inline const std::string SIM_ACCOUNT_LINE =
    "Angemeldet bei OneDrive als Drive Owner (drive.owner@example.org).";

// The window's test fixture (temporary root and working directory, answered dialogs) with a
// drive simulator behind it.
class EndToEnd : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        std::filesystem::create_directories(root);
        set_root(root);
        stage.browser = [this](const std::string& url) { follow_sign_in(url); };
    }

    void TearDown() override {
        window.reset();
        if (sim) {
            sim->stop();
        }
        WindowTest::TearDown();
    }

    // Starts the simulator and writes config.json for it; with `consent`, its authorize page
    // asks before it redirects.
    void start_drive(double sync_delay = 0, bool consent = false) {
        parvelo::drive_sim::Options o;
        o.root = root;
        o.sync_delay = sync_delay;
        o.consent = consent;
        sim = std::make_unique<parvelo::drive_sim::Simulator>(o);
        sim->start();
        std::ofstream(work / "config.json") << nlohmann::json{
            {"client_id", "parvelo-e2e"},
            {"scopes", {"Files.ReadWrite", "offline_access"}},
            {"authority", sim->base_url() + "/common"},
            {"graph_url",
             sim->base_url() + "/v1.0"}}.dump();
    }

    // The log's first line wherever config.json names the simulator.
    std::string local_service_line() const {
        return "Parvelo arbeitet gegen einen lokalen Testdienst (" + sim->base_url() +
               "), nicht gegen Microsoft (config.json nennt ihn).";
    }

    // The browser's part of the sign-in: the authorize page redirects to the loopback listener.
    void follow_sign_in(const std::string& url) {
        const std::string base = sim->base_url();
        ASSERT_EQ(url.rfind(base, 0), 0u) << url;
        httplib::Client idp("127.0.0.1", sim->port());
        idp.set_url_encode(false);  // sent as written, as a browser does ("+" stays a blank)
        const auto page = idp.Get(url.substr(base.size()));
        ASSERT_TRUE(page);
        ASSERT_EQ(page->status, 302);
        const std::string location = page->get_header_value("Location");
        // Port 5000, or the free one the listener took where 5000 was held.
        const std::string prefix = "http://localhost:";
        ASSERT_EQ(location.rfind(prefix, 0), 0u) << location;
        const auto path = location.find('/', prefix.size());
        ASSERT_NE(path, std::string::npos) << location;
        httplib::Client listener("127.0.0.1",
                                 std::stoi(location.substr(prefix.size(), path - prefix.size())));
        const auto done = listener.Get(location.substr(path));
        ASSERT_TRUE(done);
        EXPECT_EQ(done->status, 200);
    }

    nlohmann::json control(const std::string& method, const std::string& route,
                           const nlohmann::json& body = {}) {
        httplib::Client c("127.0.0.1", sim->port());
        const std::string path = "/_sim" + route;
        const auto res = method == "GET"      ? c.Get(path)
                         : method == "DELETE" ? c.Delete(path)
                                              : c.Post(path, body.is_null() ? "{}" : body.dump(),
                                                       "application/json");
        EXPECT_TRUE(res) << route;
        if (!res) {
            return {};
        }
        EXPECT_LT(res->status, 300) << route << ": " << res->body;
        return nlohmann::json::parse(res->body, nullptr, false);
    }

    std::vector<nlohmann::json> requests(const std::string& method, const std::string& path_part) {
        std::vector<nlohmann::json> found;
        const nlohmann::json log = control("GET", "/log");
        for (const auto& r : log["requests"]) {
            // "path" is the decoded path, "target" the request target as sent.
            if (r.value("method", "") == method &&
                (r.value("path", "").find(path_part) != std::string::npos ||
                 r.value("target", "").find(path_part) != std::string::npos)) {
                found.push_back(r);
            }
        }
        return found;
    }

    static void make_photo(const std::filesystem::path& p, int w, int h) {
        test_support::write_grey(p, w, h, 90);
    }

    void choose(const std::vector<std::filesystem::path>& photos) {
        QStringList files;
        for (const auto& p : photos) {
            files << QString::fromStdString(p.string());
        }
        stage.file_choices.push_back(files);
        window->pick_files();
    }

    // One create action with the given customer text; returns the new share folder.
    std::filesystem::path share(const std::string& customer_text = "") {
        stage.wall += std::chrono::seconds(1);
        parts(*window).customer->setText(QString::fromStdString(customer_text));
        const auto before = folders();
        window->create_and_share();
        for (const auto& f : folders()) {
            if (std::find(before.begin(), before.end(), f) == before.end()) {
                return f;
            }
        }
        ADD_FAILURE() << "no share folder made";
        return {};
    }

    std::vector<std::filesystem::path> folders() const {
        std::vector<std::filesystem::path> found;
        for (const auto& e : std::filesystem::directory_iterator(root / "Bilder" / "Share")) {
            found.push_back(e.path());
        }
        return found;
    }

    std::string last_line() const {
        const auto lines = log_lines();
        return lines.empty() ? std::string{} : lines.back();
    }

    // The "Link: …" line of a share that ended with its link on the clipboard, which the last
    // line reports.
    std::string link_line() const {
        const auto lines = log_lines();
        if (lines.size() < 2 || lines.back() != "Link in die Zwischenablage kopiert.") {
            ADD_FAILURE() << "no link was copied: " << last_line();
            return {};
        }
        return lines[lines.size() - 2];
    }

    std::string cell(int row, int column) const {
        const auto* item = parts(*window).table->item(row, column);
        return item ? item->text().toStdString() : std::string{};
    }

    // The simulated drive's id, which is random for each simulator.
    std::string drive_id() { return control("GET", "/state").value("drive_id", ""); }

    std::string access_token() const {
        return nlohmann::json::parse(stage.store->record.value_or("{}")).value("access_token", "");
    }

    std::unique_ptr<parvelo::drive_sim::Simulator> sim;
};

}  // namespace parvelo::testing
