// Chunks on threads, merged in chunk order: order, early end, failures in their place, the
// window that bounds what waits.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "parallel/ordered_chunks.h"

namespace {

TEST(OrderedChunks, MergesEveryChunkInOrderWhateverFinishesFirst)
{
    // Each thread count runs with a window of twice the threads; with one thread the same 50
    // chunks must still arrive in order.
    for (int threads : {1, 2, 3, 8}) {
        std::vector<std::int64_t> merged;
        std::atomic<int> running{0};
        std::atomic<int> mostRunning{0};
        runOrderedChunks<std::int64_t>(
            50, threads, 2 * threads,
            [&](std::int64_t k, int worker) {
                EXPECT_GE(worker, 0);
                EXPECT_LT(worker, threads);
                // Tracks the peak number of chunks running at once: compare_exchange_weak reloads
                // `seen` on failure, so the loop ends once the stored peak is at least `now`.
                const int now = ++running;
                int seen = mostRunning.load();
                while (now > seen && !mostRunning.compare_exchange_weak(seen, now)) {
                }
                // Early chunks take longest, so later ones finish first.
                std::this_thread::sleep_for(std::chrono::microseconds(50 * (50 - k) % 700));
                --running;
                return k * k;
            },
            [&](std::int64_t k, std::int64_t& square) {
                // The merge must receive the value computed for its own chunk.
                EXPECT_EQ(square, k * k);
                merged.push_back(k);
                return true;
            });
        ASSERT_EQ(merged.size(), 50u) << threads;
        for (std::size_t i = 0; i < merged.size(); ++i)
            EXPECT_EQ(merged[i], static_cast<std::int64_t>(i));
        // Workers never exceed the thread count, even while finished chunks wait for earlier ones.
        EXPECT_LE(mostRunning.load(), threads);
    }
}

TEST(OrderedChunks, NoChunkRunsFurtherAheadThanTheWindow)
{
    std::atomic<std::int64_t> mergedSoFar{0};
    std::atomic<std::int64_t> furthest{0};
    runOrderedChunks<int>(
        200, 4, 6,
        [&](std::int64_t k, int) {
            // mergedSoFar is atomic because workers read it while the merge writes it.
            const std::int64_t ahead = k - mergedSoFar.load();
            std::int64_t seen = furthest.load();
            while (ahead > seen && !furthest.compare_exchange_weak(seen, ahead)) {
            }
            return 0;
        },
        [&](std::int64_t k, int&) {
            // Slowing every seventh merge by 200 us lets workers press against the window of 6.
            if (k % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            mergedSoFar = k + 1;
            return true;
        });
    // With a window of 6, no chunk starts more than 5 past the last merged one.
    EXPECT_LT(furthest.load(), 6);
}

TEST(OrderedChunks, MergeCanEndTheRunEarly)
{
    std::vector<std::int64_t> merged;
    std::atomic<std::int64_t> started{0};
    runOrderedChunks<int>(
        1000000, 2, 4,
        [&](std::int64_t, int) {
            ++started;
            return 1;
        },
        [&](std::int64_t k, int&) {
            merged.push_back(k);
            // Returning false after chunk 9 stops the run, so chunks 0 to 9 are merged: ten in
            // all.
            return k < 9;
        });
    EXPECT_EQ(merged.size(), 10u);
    // The bound allows the ten merged chunks, the window of 4 and one chunk for each of the 2
    // threads.
    EXPECT_LT(started.load(), 10 + 4 + 2);  // at most the window ran ahead
}

TEST(OrderedChunks, AFailureEndsTheRunInItsPlace)
{
    std::vector<std::int64_t> merged;
    try {
        runOrderedChunks<int>(
            100, 3, 6,
            [](std::int64_t k, int) {
                // Chunk 40's exception must win over those of 41 and 60, which may throw first.
                if (k == 40 || k == 41 || k == 60)
                    throw std::runtime_error("chunk " + std::to_string(k));
                return 0;
            },
            [&](std::int64_t k, int&) {
                merged.push_back(k);
                return true;
            });
        FAIL() << "no failure";
    } catch (const std::runtime_error& failure) {
        // The first failing chunk in order, after every chunk before it, whatever ran first.
        EXPECT_STREQ(failure.what(), "chunk 40");
    }
    // Chunks 0 to 39 are merged before the failure, and no chunk at or after 40 reaches the merge.
    ASSERT_EQ(merged.size(), 40u);
    EXPECT_EQ(merged.back(), 39);
}

TEST(OrderedChunks, NothingToDoAndThreadCounts)
{
    int calls = 0;
    runOrderedChunks<int>(
        0, 2, 2, [&](std::int64_t, int) { return ++calls; },
        [&](std::int64_t, int&) { return true; });
    // With zero chunks the chunk function is never called.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(threadCount(3), 3);
    // A requested count of 0 must still give at least one thread.
    EXPECT_GE(threadCount(0), 1);
}

}  // namespace
