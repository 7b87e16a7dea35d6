// SPDX-License-Identifier: MIT
// One handler at a time, and background work that gives way to the user.
#include <gtest/gtest.h>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "window/step_runner.h"

namespace parvelo {
namespace {

using namespace std::chrono_literals;

struct Runner {
    QWidget window;
    std::vector<std::string> lines;
    std::vector<std::string> order;
    StepRunner runner{window, [] { return std::chrono::steady_clock::now(); },
                      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
                      [this](const std::string& line) { lines.push_back(line); }};

    // Ticks as a request does while it waits for its answer, for at most a second.
    void ask_the_drive(const char* name) {
        struct Ended {
            Runner& r;
            const char* name;
            ~Ended() { r.order.push_back(std::string(name) + " ended"); }
        } ended{*this, name};
        for (int i = 0; i < 200; ++i) {
            runner.tick();
            std::this_thread::sleep_for(5ms);
        }
        order.push_back(std::string(name) + " answered");
    }
    // A slot that fires from the events that the next tick lets through.
    void click_soon(const char* name) {
        QTimer::singleShot(0, &window, [this, name] {
            runner.guarded(name, [this, name] { order.push_back(name); });
        });
    }
};

TEST(StepRunner, AClickDuringBackgroundWorkEndsItAndRunsOnceItHasEnded) {
    Runner r;
    r.click_soon("Klick");
    r.runner.in_background("Upload verfolgen", [&r] { r.ask_the_drive("Abfrage"); });
    EXPECT_EQ(r.order, (std::vector<std::string>{"Abfrage ended", "Klick"}));
    EXPECT_TRUE(r.lines.empty());  // a click is no cancel: no "Abgebrochen."

    // The next background work runs to its end: the cut was for one click only.
    r.order.clear();
    r.runner.in_background("Upload verfolgen", [&r] { r.ask_the_drive("Abfrage"); });
    EXPECT_EQ(r.order, (std::vector<std::string>{"Abfrage answered", "Abfrage ended"}));
}

TEST(StepRunner, AClickDuringAHandlerIsDropped) {
    Runner r;
    r.click_soon("Klick");
    r.runner.guarded("Ordner erzeugen + Link erstellen", [&r] { r.ask_the_drive("Freigabe"); });
    EXPECT_EQ(r.order, (std::vector<std::string>{"Freigabe answered", "Freigabe ended"}));
    EXPECT_TRUE(r.lines.empty());
}

TEST(StepRunner, AFailureOfBackgroundWorkIsOneLine) {
    Runner r;
    r.runner.in_background("Upload verfolgen", [] { throw std::runtime_error("kaputt"); });
    EXPECT_EQ(r.lines, (std::vector<std::string>{"Fehler bei „Upload verfolgen“: kaputt"}));
}

}  // namespace
}  // namespace parvelo
