// SPDX-License-Identifier: MIT
#pragma once
// Runs independent per-item work over several threads and waits for all of it.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace parvelo {

// Calls fn(i) for every i in [0, n), on up to `workers` threads (0: one per core); the calling
// thread is one of them. Indices are handed out in ascending order. Returns once every call
// has ended. When calls throw, no further index is started, and the exception of the smallest
// failed index is rethrown after all threads have joined: the same one a plain loop from 0 to
// n would have stopped with.
inline void for_each_index(std::size_t n, unsigned workers,
                           const std::function<void(std::size_t)>& fn) {
    if (workers == 0) {
        workers = std::max(1u, std::thread::hardware_concurrency());
    }
    const std::size_t threads = std::min<std::size_t>(workers, n);
    if (threads <= 1) {
        for (std::size_t i = 0; i < n; ++i) {
            fn(i);
        }
        return;
    }

    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex error_mutex;
    std::exception_ptr error;
    std::size_t error_index = n;

    auto work = [&] {
        while (!failed.load(std::memory_order_relaxed)) {
            const std::size_t i = next.fetch_add(1);
            if (i >= n) {
                return;
            }
            try {
                fn(i);
            } catch (...) {
                const std::lock_guard lock(error_mutex);
                if (i < error_index) {
                    error_index = i;
                    error = std::current_exception();
                }
                failed.store(true, std::memory_order_relaxed);
            }
        }
    };

    {
        // jthread joins on destruction, so a failure to start a thread still waits for the
        // ones already running before it propagates.
        std::vector<std::jthread> pool;
        pool.reserve(threads - 1);
        for (std::size_t t = 1; t < threads; ++t) {
            pool.emplace_back(work);
        }
        work();
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

}  // namespace parvelo
