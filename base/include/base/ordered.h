// SPDX-License-Identifier: MIT
#pragma once
// Makes items on worker threads, writes them strictly in index order on a writer thread, and
// keeps the calling thread free to report progress and to notice a cancel.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "base/progress.h"

namespace parvelo {

// Memory that the items being made share. An item takes its share before the part of its making
// that needs the memory and gives it back when done; take() waits until the share fits beside
// the others, but lets an item go at once when no other holds a share, so a run never stalls.
class MemoryBudget {
  public:
    explicit MemoryBudget(std::size_t bytes) : limit_(bytes) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    class Share {
      public:
        Share() = default;
        Share(Share&& other) noexcept
            : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_) {}
        Share& operator=(Share&& other) noexcept {
            if (this != &other) {
                release();
                budget_ = std::exchange(other.budget_, nullptr);
                bytes_ = other.bytes_;
            }
            return *this;
        }
        ~Share() { release(); }
        void release() {
            if (budget_ != nullptr) {
                std::exchange(budget_, nullptr)->give_back(bytes_);
            }
        }

      private:
        friend class MemoryBudget;
        Share(MemoryBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
        MemoryBudget* budget_ = nullptr;
        std::size_t bytes_ = 0;
    };

    // Waits for `bytes` to fit; throws std::runtime_error once close() was called.
    Share take(std::size_t bytes) {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return closed_ || used_ == 0 || used_ + bytes <= limit_; });
        if (closed_) {
            throw std::runtime_error("abgebrochen");
        }
        used_ += bytes;
        return Share(this, bytes);
    }
    // Wakes every waiting take(), for a run that stops early.
    void close() {
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
        }
        freed_.notify_all();
    }

  private:
    void give_back(std::size_t bytes) {
        {
            const std::lock_guard lock(mutex_);
            used_ -= bytes;
        }
        freed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable freed_;
    const std::size_t limit_;
    std::size_t used_ = 0;
    bool closed_ = false;
};

// How long each step took, in seconds, for a profile of the run.
struct OrderedTimes {
    std::vector<double> make;   // per item, on its worker
    std::vector<double> write;  // per item, on the writer thread
    double finish = 0;
};

template <class T>
struct OrderedSteps {
    // Makes item i; on any worker, several at once.
    std::function<T(std::size_t)> make;
    // Writes item i; on the writer thread, in ascending order of i. May be empty.
    std::function<void(std::size_t, T&)> write;
    // Once after the last write, on the writer thread (closing a file, say). May be empty.
    std::function<void()> finish;
    // Item i once it is written; on the calling thread, in order (log lines). May be empty.
    std::function<void(std::size_t, T&&)> report;
    // Called on the calling thread when the run stops early, to cut short the makes that are
    // still running. May be empty.
    std::function<void()> interrupt;
};

// Runs `steps` over the items [0, n) on `workers` threads; at most `window` items are made but
// not yet reported at any time, which bounds the memory they hold. The calling thread only waits:
// after each report it calls progress->count(i + 1, n) and progress->tick(), and tick() at least
// every 20 ms besides (progress may be null). A throw from any step or from tick() (Cancelled
// included) stops the run: no item is started any more, interrupt() is called, every thread is
// joined, and the exception reaches the caller. `times`, when given, gets the time of each step.
template <class T>
void run_ordered(std::size_t n, unsigned workers, std::size_t window, Progress* progress,
                 const OrderedSteps<T>& steps, OrderedTimes* times = nullptr) {
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    const auto seconds_since = [](Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    if (times) {
        times->make.assign(n, 0);
        times->write.assign(n, 0);
    }
    window = std::max<std::size_t>(window, 1);
    const std::size_t threads = std::clamp<std::size_t>(std::min<std::size_t>(workers, window), 1,
                                                        std::max<std::size_t>(n, 1));

    std::mutex mutex;
    std::condition_variable changed;  // any of the counters below moved, or the run stops
    std::vector<std::optional<T>> items(n);
    std::size_t next = 0;      // the next item to make
    std::size_t written = 0;   // items written, in order
    std::size_t reported = 0;  // items handed to report
    bool finished = false;     // the writer is through, finish() included
    bool stop = false;
    std::exception_ptr failure;

    const auto fail = [&](std::exception_ptr error) {
        {
            const std::lock_guard lock(mutex);
            if (!failure) {
                failure = error;
            }
            stop = true;
        }
        changed.notify_all();
    };

    const auto work = [&] {
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || next >= n || next < reported + window; });
                if (stop || next >= n) {
                    return;
                }
                i = next++;
            }
            try {
                const auto start = Clock::now();
                T item = steps.make(i);
                if (times) {
                    times->make[i] = seconds_since(start);
                }
                {
                    const std::lock_guard lock(mutex);
                    items[i].emplace(std::move(item));
                }
                changed.notify_all();
            } catch (...) {
                fail(std::current_exception());
                return;
            }
        }
    };

    const auto write = [&] {
        try {
            for (std::size_t i = 0; i < n; ++i) {
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return stop || items[i].has_value(); });
                    if (stop) {
                        return;
                    }
                }
                // Item i is the writer's alone until `written` passes it.
                const auto start = Clock::now();
                if (steps.write) {
                    steps.write(i, *items[i]);
                }
                if (times) {
                    times->write[i] = seconds_since(start);
                }
                {
                    const std::lock_guard lock(mutex);
                    written = i + 1;
                }
                changed.notify_all();
            }
            const auto start = Clock::now();
            if (steps.finish) {
                steps.finish();
            }
            if (times) {
                times->finish = seconds_since(start);
            }
            {
                const std::lock_guard lock(mutex);
                finished = true;
            }
            changed.notify_all();
        } catch (...) {
            fail(std::current_exception());
        }
    };

    {
        std::vector<std::jthread> pool;
        // Declared after the pool, so it runs first on every way out: it stops the threads
        // and interrupts what they are making before the pool joins them.
        struct Stopper {
            std::mutex& mutex;
            bool& stop;
            const bool& finished;
            std::condition_variable& changed;
            const std::function<void()>& interrupt;
            ~Stopper() {
                bool early = false;
                {
                    const std::lock_guard lock(mutex);
                    early = !finished;
                    stop = true;
                }
                changed.notify_all();
                if (early && interrupt) {
                    interrupt();
                }
            }
        };
        pool.reserve(threads + 1);
        const Stopper stopper{mutex, stop, finished, changed, steps.interrupt};
        try {
            pool.emplace_back(write);
            for (std::size_t t = 0; t < threads; ++t) {
                pool.emplace_back(work);
            }
            for (;;) {
                std::vector<std::pair<std::size_t, T>> ready;
                bool done = false;
                {
                    std::unique_lock lock(mutex);
                    const auto due = [&] { return stop || finished || reported < written; };
                    if (progress) {
                        changed.wait_for(lock, 20ms, due);
                    } else {
                        changed.wait(lock, due);
                    }
                    if (stop) {
                        break;
                    }
                    for (std::size_t i = reported; i < written; ++i) {
                        ready.emplace_back(i, std::move(*items[i]));
                        items[i].reset();
                    }
                    done = finished;
                }
                for (auto& [i, item] : ready) {
                    if (steps.report) {
                        steps.report(i, std::move(item));
                    }
                    if (progress) {
                        progress->count(i + 1, n);
                        progress->tick();  // a cancel takes effect right after the count
                    }
                }
                if (!ready.empty()) {
                    {
                        const std::lock_guard lock(mutex);
                        reported = ready.back().first + 1;
                    }
                    changed.notify_all();  // room in the window
                }
                if (done) {
                    break;
                }
                if (progress) {
                    progress->tick();
                }
            }
        } catch (...) {
            fail(std::current_exception());
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace parvelo
