// ordered_chunks.h: chunks of work run on several threads, their results taken in chunk order.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

/// Threads for a request of `requested`: itself when positive, every core the machine has for 0.
int threadCount(int requested);

/// Runs `work(k, worker)` for the chunks k = 0, 1, ... `count` - 1 on `threads` threads (worker
/// is the thread's number, 0 to threads - 1, for what each thread accumulates on its own) and
/// hands every result to `merge(k, result)` on the calling thread, strictly in the order of k,
/// as soon as all earlier chunks are merged. At most `window` chunks run or wait ahead of the
/// next one to merge, which bounds the memory the results take. `merge` returns false to end
/// early: no further chunk starts, and the ones running are finished and dropped. A chunk whose
/// work throws ends the run in its place: the earlier chunks are merged, the threads joined, and
/// the exception thrown again on the calling thread. With one thread every chunk runs on the
/// calling thread.
template <typename Result, typename Work, typename Merge>
void runOrderedChunks(std::int64_t count, int threads, int window, Work&& work, Merge&& merge)
{
    struct Slot {
        std::optional<Result> result;
        std::exception_ptr failure;
        bool ready = false;
    };
    threads = std::max(threads, 1);
    if (threads == 1) {
        // One thread: the chunks one after the other on the calling thread, which needs no
        // thread of its own (a WebAssembly build has none to start).
        for (std::int64_t k = 0; k < count; ++k) {
            Result result = work(k, 0);
            if (!merge(k, result)) return;
        }
        return;
    }
    window = std::max(window, threads);
    std::vector<Slot> slots(static_cast<std::size_t>(window));
    std::mutex mutex;
    std::condition_variable changed;
    std::int64_t next = 0;    // next chunk to start
    std::int64_t merged = 0;  // chunks merged so far
    bool ending = false;

    const auto worker = [&](int id) {
        for (;;) {
            std::int64_t k = 0;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock,
                             [&] { return ending || next >= count || next < merged + window; });
                if (ending || next >= count) return;
                k = next++;
            }
            Slot done;
            try {
                done.result.emplace(work(k, id));
            } catch (...) {
                done.failure = std::current_exception();
            }
            done.ready = true;
            {
                std::lock_guard lock(mutex);
                slots[static_cast<std::size_t>(k % window)] = std::move(done);
            }
            changed.notify_all();
        }
    };

    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i) pool.emplace_back(worker, i);

    std::exception_ptr failure;
    try {
        while (merged < count) {
            Slot slot;
            {
                std::unique_lock lock(mutex);
                Slot& waiting = slots[static_cast<std::size_t>(merged % window)];
                changed.wait(lock, [&] { return waiting.ready; });
                slot = std::move(waiting);
                waiting = Slot{};
            }
            if (slot.failure) std::rethrow_exception(slot.failure);
            const bool goOn = merge(merged, *slot.result);
            {
                std::lock_guard lock(mutex);
                ++merged;
                if (!goOn) ending = true;
            }
            changed.notify_all();
            if (!goOn) break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::lock_guard lock(mutex);
        ending = true;
    }
    changed.notify_all();
    for (std::thread& thread : pool) thread.join();
    if (failure) std::rethrow_exception(failure);
}
