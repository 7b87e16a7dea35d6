// SPDX-License-Identifier: MIT
#pragma once
// What every handler of the window runs under: one handler at a time, the rest of the window
// disabled meanwhile, the progress area, the ticks that keep the window alive, and "Abbrechen".
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/progress.h"

class QWidget;

namespace parvelo {

class ProgressArea;

class StepRunner {
  public:
    using Now = std::function<std::chrono::steady_clock::time_point()>;
    using Sleep = std::function<void(std::chrono::milliseconds)>;
    using Log = std::function<void(const std::string&)>;

    // Makes the progress area as a child of `window`, for the window to lay out, with
    // "Abbrechen" and Escape cancelling the running step. `window` is closed once the handler
    // has ended when closing it was asked for meanwhile; `now` and `sleep` are the clock and
    // sleep of every wait; `log` takes the entry point's lines.
    StepRunner(QWidget& window, Now now, Sleep sleep, Log log);
    StepRunner(const StepRunner&) = delete;
    StepRunner& operator=(const StepRunner&) = delete;

    // The controls that a running handler disables.
    void set_controls(std::vector<QWidget*> controls) { controls_ = std::move(controls); }
    // Hears that a step begins (the outermost Busy), before it disables anything: what runs
    // between the steps ends there.
    void set_step_begins(std::function<void()> heard) { step_begins_ = std::move(heard); }

    // Every slot runs through here, so that nothing a handler throws reaches Qt's event loop:
    // what the handler's own steps do not catch becomes one line in the log. One handler at a
    // time: a slot that fires while a handler runs (from the events that a tick, a dialog or a
    // menu lets through) is dropped without a word; one that fires while background work runs
    // (see in_background) runs as soon as that has ended. So a handler owns what it captures.
    void guarded(const char* action, std::function<void()> handler) noexcept;
    // Work between the steps, with the window usable (the watch over an upload): it runs as a
    // handler does, but a slot that fires while it ticks cuts it short, with a Cancelled at its
    // next tick and no line, and then runs. Nothing it throws reaches Qt's event loop.
    void in_background(const char* action, const std::function<void()>& work) noexcept;

    // Marks a handler as running: the wait cursor shows, every control is disabled, so that
    // the events that get through while a step ticks cannot start a second handler, and log
    // lines are painted as they come. The outermost one restores the controls as they were.
    class Busy {
      public:
        explicit Busy(StepRunner& runner);
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

      private:
        StepRunner& r_;
        std::vector<std::pair<QWidget*, bool>> controls_;  // and whether each was enabled
    };

    bool busy() const { return busy_depth_ > 0; }

    // Lets Qt process events (input too: only "Abbrechen" and closing are enabled), brings the
    // progress area up to date, and throws Cancelled once the user has cancelled.
    void tick();
    // The sleep of every wait, in short slices with a tick between them.
    void sleep(std::chrono::milliseconds d);
    // Cancels the running step at its next tick; nothing while no handler runs.
    void request_cancel();
    // Closing the window while a step runs cancels the step and closes the window when it has
    // ended: false then. True when it may close at once.
    bool close_now();

    // What the running step reports: counts in the progress area, and the ticks.
    Progress& progress() { return progress_; }
    // The clock, sleep and tick that the drive client's waits and requests use.
    WaitClock wait_clock();
    ProgressArea& area() { return area_; }
    std::chrono::steady_clock::time_point now() const { return now_(); }

  private:
    class StepProgress : public Progress {
      public:
        explicit StepProgress(StepRunner& r) : r_(r) {}
        void count(std::size_t done, std::size_t total) override;
        void tick() override;

      private:
        StepRunner& r_;
    };

    QWidget& window_;
    ProgressArea& area_;  // owned by the window
    Now now_;
    Sleep sleep_;
    Log log_;
    std::vector<QWidget*> controls_;
    std::function<void()> step_begins_;
    StepProgress progress_{*this};
    bool handler_running_ = false;  // set by guarded for the handler's whole run
    bool background_ = false;       // the one running is in_background's
    // The slot that fired during background work, to run once that has ended.
    struct Deferred {
        const char* action;
        std::function<void()> handler;
    };
    std::optional<Deferred> deferred_;
    int busy_depth_ = 0;
    bool cancel_requested_ = false;
    bool close_when_idle_ = false;
};

}  // namespace parvelo
