// SPDX-License-Identifier: MIT
#include "window/step_runner.h"

#include <QApplication>
#include <QPushButton>
#include <QShortcut>
#include <QWidget>
#include <algorithm>

#include "window/progress_area.h"

namespace parvelo {

// Runs long steps on the window's own thread while keeping it responsive. Busy marks a step, and
// during it tick handles events, updates the progress area and turns a requested cancel into a
// Cancelled exception. guarded, around a handler, catches that and other exceptions and logs them.
// A cancel takes effect only at a tick, so a step has to tick regularly, directly or through sleep
// or its progress object.
StepRunner::StepRunner(QWidget& window, Now now, Sleep sleep, Log log)
    : window_(window),
      area_(*new ProgressArea(&window)),
      now_(std::move(now)),
      sleep_(std::move(sleep)),
      log_(std::move(log)) {
    QObject::connect(area_.cancel, &QPushButton::clicked, &window_, [this] { request_cancel(); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), &window_);
    QObject::connect(escape, &QShortcut::activated, &window_, [this] {
        // Escape obeys the button's state, so a step begun as not cancellable ignores it.
        if (area_.cancel->isEnabled()) {
            request_cancel();
        }
    });
}

StepRunner::Busy::Busy(StepRunner& runner) : r_(runner) {
    if (r_.busy_depth_++ > 0) {
        return;
    }
    if (r_.step_begins_) {
        r_.step_begins_();
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    r_.cancel_requested_ = false;
    for (QWidget* w : r_.controls_) {
        controls_.emplace_back(w, w->isEnabled());
        w->setEnabled(false);
    }
}

StepRunner::Busy::~Busy() {
    if (--r_.busy_depth_ > 0) {
        return;
    }
    for (const auto& [w, enabled] : controls_) {
        w->setEnabled(enabled);
    }
    r_.area_.end();
    r_.cancel_requested_ = false;
    QApplication::restoreOverrideCursor();
    if (r_.close_when_idle_) {
        // Queued, so that the window closes from the event loop and not inside this destructor.
        QMetaObject::invokeMethod(&r_.window_, &QWidget::close, Qt::QueuedConnection);
    }
}

void StepRunner::StepProgress::count(std::size_t done, std::size_t total) {
    r_.area_.count(done, total);
    r_.tick();
}

void StepRunner::StepProgress::tick() {
    r_.tick();
}

void StepRunner::tick() {
    // Input is included here, since otherwise the click on cancel could not arrive.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    area_.refresh(now_());
    if (cancel_requested_) {
        cancel_requested_ = false;  // one cancel ends one step
        throw Cancelled{};
    }
}

void StepRunner::request_cancel() {
    // A request while idle is dropped and cannot end the next step.
    if (busy_depth_ > 0) {
        cancel_requested_ = true;
    }
}

void StepRunner::sleep(std::chrono::milliseconds d) {
    constexpr std::chrono::milliseconds slice(100);
    tick();
    // A wait of 250 ms sleeps 100, 100 and 50 ms with four ticks in all, so a cancel waits for one
    // slice at most.
    for (auto left = d; left > std::chrono::milliseconds(0); left -= slice) {
        sleep_(std::min(left, slice));
        tick();
    }
}

bool StepRunner::close_now() {
    if (busy_depth_ == 0) {
        return true;
    }
    // The step ends at its next safe point; the window closes once the handler has returned.
    close_when_idle_ = true;
    request_cancel();
    return false;
}

WaitClock StepRunner::wait_clock() {
    WaitClock clock{now_, [this](std::chrono::milliseconds d) { sleep(d); },
                           [this] { tick(); }};
    // The drive asked to wait: the progress area says so, and for how long, until it goes on.
    clock.asked_to_wait = [this](std::chrono::milliseconds pause) {
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(pause).count();
        area_.set_note(pause.count() > 0
                           ? QStringLiteral("OneDrive bittet zu warten: %1 s").arg(seconds)
                           : QString());
    };
    return clock;
}

namespace {

// Marks a handler as running for the scope's life.
struct Running {
    bool& flag;
    explicit Running(bool& f) : flag(f) { flag = true; }
    ~Running() { flag = false; }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
};

}  // namespace

void StepRunner::in_background(const char* action, const std::function<void()>& work) noexcept {
    if (handler_running_) {
        return;
    }
    {
        const Running running(handler_running_);
        const Running background(background_);
        try {
            work();
        } catch (const Cancelled&) {
            // A slot fired meanwhile: it runs now.
        } catch (const std::exception& e) {
            try {
                log_(std::string("Fehler bei „") + action + "“: " + e.what());
            } catch (...) {
                // Nothing more can be said; the window goes on.
            }
        } catch (...) {
            // As above, without a text.
        }
    }
    cancel_requested_ = false;
    if (deferred_) {
        Deferred next = std::move(*deferred_);
        deferred_.reset();
        guarded(next.action, std::move(next.handler));
    }
}

void StepRunner::guarded(const char* action, std::function<void()> handler) noexcept {
    if (handler_running_) {
        if (background_ && !deferred_) {
            // Background work gives way: it ends at its next tick, and this runs after it.
            deferred_ = Deferred{action, std::move(handler)};
            cancel_requested_ = true;
        }
        return;
    }
    const Running running(handler_running_);
    std::string problem;  // empty when the user cancelled
    try {
        handler();
        return;
    } catch (const Cancelled&) {
        problem.clear();
    } catch (const std::exception& e) {
        problem = e.what();
    } catch (...) {
        problem = "unbekannter Fehler";
    }
    try {
        log_(problem.empty() ? std::string("Abgebrochen.")
                             : std::string("Fehler bei „") + action + "“: " + problem);
    } catch (...) {
        // Nothing more can be said; the window goes on.
    }
}

}  // namespace parvelo
