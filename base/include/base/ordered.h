#pragma once
// Makes items on worker threads and hands them to the calling thread strictly in index order.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace parvelo {

// Calls make(i) for every i in [0, n) on up to `workers` threads and consume(i, item) on the
// calling thread in ascending order of i, so the caller sees what a plain loop would give.
// At most `window` items are made or waiting at any time, which bounds the memory they hold.
// A throw from make(i) or consume stops the run; it is rethrown once every thread has ended.
template <class T>
void run_ordered(std::size_t n, unsigned workers, std::size_t window,
                 const std::function<T(std::size_t)>& make,
                 const std::function<void(std::size_t, T&&)>& consume) {
    window = std::max<std::size_t>(window, 1);
    const std::size_t threads = std::min<std::size_t>({workers, n, window});
    if (threads <= 1) {
        for (std::size_t i = 0; i < n; ++i) {
            consume(i, make(i));
        }
        return;
    }

    struct Slot {
        std::optional<T> item;
        std::exception_ptr error;
    };
    std::mutex mutex;
    std::condition_variable ready;  // a slot was filled
    std::condition_variable space;  // the consumer moved on, or the run stops
    std::vector<Slot> slots(n);
    std::size_t next = 0;
    std::size_t consumed = 0;
    bool stop = false;

    auto work = [&] {
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock lock(mutex);
                space.wait(lock, [&] { return stop || next >= n || next < consumed + window; });
                if (stop || next >= n) {
                    return;
                }
                i = next++;
            }
            Slot slot;
            try {
                slot.item.emplace(make(i));
            } catch (...) {
                slot.error = std::current_exception();
            }
            {
                const std::lock_guard lock(mutex);
                slots[i] = std::move(slot);
            }
            ready.notify_all();
        }
    };

    std::exception_ptr failure;
    {
        std::vector<std::jthread> pool;
        // Declared after the pool, so it runs first and wakes every waiting worker before the
        // pool joins them, on the normal end and on a throw alike.
        struct Stopper {
            std::mutex& mutex;
            bool& stop;
            std::condition_variable& space;
            ~Stopper() {
                {
                    const std::lock_guard lock(mutex);
                    stop = true;
                }
                space.notify_all();
            }
        };
        pool.reserve(threads);
        const Stopper stopper{mutex, stop, space};
        for (std::size_t t = 0; t < threads; ++t) {
            pool.emplace_back(work);
        }
        try {
            for (std::size_t i = 0; i < n; ++i) {
                Slot slot;
                {
                    std::unique_lock lock(mutex);
                    ready.wait(lock, [&] { return slots[i].item || slots[i].error; });
                    slot = std::move(slots[i]);
                    slots[i] = Slot{};
                }
                if (slot.error) {
                    std::rethrow_exception(slot.error);
                }
                consume(i, std::move(*slot.item));
                {
                    const std::lock_guard lock(mutex);
                    consumed = i + 1;
                }
                space.notify_all();
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace parvelo
