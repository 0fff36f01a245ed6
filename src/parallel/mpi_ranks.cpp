// mpi_ranks.cpp: a run spread over the ranks of an MPI job. Rank 0 deals chunks of decays to
// the ranks that ask for work (a chunk of alphas tracked in a backing plate can cost many times
// another, so a queue keeps every rank busy where a fixed split would not) and to its own
// threads, and merges the results in chunk order. Only the main thread of a rank calls MPI.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mpi.h>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/stop.h"
#include "parallel/chunked_decays.h"
#include "parallel/ordered_chunks.h"
#include "parallel/ranks.h"
#include "parallel/wire.h"
#include "transport/range_tables.h"
#include "transport/source.h"

namespace {

enum Command : int { commandJob = 1, commandDone = 2, commandStop = 3 };
enum Tag : int { tagRequest = 11, tagChunk = 12, tagResult = 13, tagFinished = 14 };

int thisRank = 0;
int rankTotal = 1;
bool started = false;
// Rank 0: while the other ranks follow chunks they cannot take a command; a stop then ends
// the whole job at once.
bool dealing = false;

void broadcastCommand(int command) { MPI_Bcast(&command, 1, MPI_INT, 0, MPI_COMM_WORLD); }

/// Rank 0's bytes to every rank, in pieces that an int count can hold.
void broadcastBytes(std::string& bytes)
{
    std::uint64_t size = bytes.size();
    MPI_Bcast(&size, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
    bytes.resize(size);
    constexpr std::uint64_t piece = 1u << 30;
    for (std::uint64_t at = 0; at < size; at += piece) {
        const int count = static_cast<int>(std::min(piece, size - at));
        MPI_Bcast(bytes.data() + at, count, MPI_BYTE, 0, MPI_COMM_WORLD);
    }
}

void sendBytes(const std::string& bytes, int to, int tag)
{
    MPI_Send(bytes.data(), static_cast<int>(bytes.size()), MPI_BYTE, to, tag, MPI_COMM_WORLD);
}

std::string receiveBytes(const MPI_Status& probed)
{
    int count = 0;
    MPI_Get_count(&probed, MPI_BYTE, &count);
    std::string bytes(static_cast<std::size_t>(count), '\0');
    MPI_Recv(bytes.data(), count, MPI_BYTE, probed.MPI_SOURCE, probed.MPI_TAG, MPI_COMM_WORLD,
             MPI_STATUS_IGNORE);
    return bytes;
}

[[noreturn]] void failRank(const std::string& what)
{
    throw RankFailure(thisRank, rankTotal, what);
}

/// The decays a rank other than 0 follows: its main thread asks rank 0 for chunks (one per
/// thread ahead) and sends back their results; its threads follow them.
void serveDecayJob(const RunState& run, const DecayPlan& plan, const DecayJob& job)
{
    const int workers = threadCount(job.threads);
    std::vector<Tally> tallies(static_cast<std::size_t>(workers), zeroedLike(run.tally));
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::int64_t> queue;
    std::deque<std::pair<std::int64_t, DecayChunkResult>> outbox;
    bool noMore = false;

    std::vector<std::thread> pool;
    for (int id = 0; id < workers; ++id) {
        pool.emplace_back([&, id] {
            for (;;) {
                std::int64_t k = 0;
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return !queue.empty() || noMore; });
                    if (queue.empty()) return;
                    k = queue.front();
                    queue.pop_front();
                }
                DecayChunkResult result =
                    runDecayChunk(run, plan, static_cast<std::size_t>(k), job.seeded,
                                  tallies[static_cast<std::size_t>(id)]);
                {
                    std::lock_guard lock(mutex);
                    outbox.emplace_back(k, std::move(result));
                }
                changed.notify_all();
            }
        });
    }

    int wanted = workers;  // chunks to ask for
    int inFlight = 0;      // chunks dealt and not yet sent back
    bool dealt = true;     // rank 0 still deals
    for (;;) {
        while (dealt && wanted > 0) {
            MPI_Send(nullptr, 0, MPI_BYTE, 0, tagRequest, MPI_COMM_WORLD);
            std::int64_t k = -1;
            MPI_Recv(&k, 1, MPI_INT64_T, 0, tagChunk, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            std::lock_guard lock(mutex);
            if (k < 0) {
                dealt = false;
            } else {
                queue.push_back(k);
                --wanted;
                ++inFlight;
            }
            changed.notify_all();
        }
        std::deque<std::pair<std::int64_t, DecayChunkResult>> done;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return !outbox.empty() || (!dealt && inFlight == 0); });
            done.swap(outbox);
        }
        for (const auto& [k, result] : done) {
            sendBytes(encodeChunkResult(k, result), 0, tagResult);
            --inFlight;
            ++wanted;
        }
        if (!dealt && inFlight == 0) break;
    }
    {
        std::lock_guard lock(mutex);
        noMore = true;
    }
    changed.notify_all();
    for (std::thread& thread : pool) thread.join();
    Tally total = zeroedLike(run.tally);
    for (const Tally& tally : tallies) addTally(total, tally);
    sendBytes(encodeTally(total), 0, tagFinished);
}

}  // namespace

int startRanks(int& argc, char**& argv)
{
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    started = true;
    MPI_Comm_rank(MPI_COMM_WORLD, &thisRank);
    MPI_Comm_size(MPI_COMM_WORLD, &rankTotal);
    if (provided < MPI_THREAD_FUNNELED) failRank("the MPI library cannot run threads beside MPI");
    return thisRank;
}

bool runsOnRanks() { return rankTotal > 1; }

void endRanksAfterStop(int status)
{
    if (!started) return;
    if (thisRank == 0 && !dealing) {
        broadcastCommand(commandStop);
        MPI_Finalize();
        started = false;
        return;
    }
    MPI_Abort(MPI_COMM_WORLD, status);
}

void abortRanks(int status)
{
    if (started) MPI_Abort(MPI_COMM_WORLD, status);
    std::exit(status);
}

void finishRanks(bool releaseOthers)
{
    if (!started) return;
    if (releaseOthers && thisRank == 0 && rankTotal > 1) broadcastCommand(commandDone);
    MPI_Finalize();
    started = false;
}

int serveRanks()
{
    try {
        for (;;) {
            int command = 0;
            MPI_Bcast(&command, 1, MPI_INT, 0, MPI_COMM_WORLD);
            if (command != commandJob) return 0;
            std::string bytes;
            broadcastBytes(bytes);
            RunState run;
            DecayJob job;
            decodeDecayJob(bytes, run, job);
            bytes = {};
            // The range tables are made here from the run's records rather than sent: the same
            // records give the same tables, bit for bit, in a few milliseconds.
            if (run.options.rangeTables) buildRangeTables(run);
            const DecayPlan plan = planDecayChunks(run);
            serveDecayJob(run, plan, job);
        }
    } catch (const RankFailure&) {
        throw;
    } catch (const RunError&) {
        throw;  // the program ends the job (endRanksAfterStop)
    } catch (const std::exception& failure) {
        failRank(failure.what());
    }
}

void runDecaysOnRanks(RunState& run, int threads)
{
    if (rankTotal <= 1) {
        runDecaysInChunks(run, threads);
        return;
    }
    const ChunkedRun chunked = startChunkedRun(run);
    const DecayPlan& plan = chunked.plan;
    const RandomStream& seeded = chunked.seeded;

    std::string bytes = encodeDecayJob(run, DecayJob{seeded, threads});
    broadcastCommand(commandJob);
    broadcastBytes(bytes);
    bytes = {};
    dealing = true;

    const std::int64_t count = static_cast<std::int64_t>(plan.chunks.size());
    const int workers = threadCount(threads);
    std::vector<Tally> tallies(static_cast<std::size_t>(workers), zeroedLike(run.tally));
    std::mutex mutex;
    std::condition_variable changed;
    std::int64_t next = 0;
    bool ending = false;
    std::map<std::int64_t, DecayChunkResult> ready;

    std::vector<std::thread> pool;
    for (int id = 0; id < workers; ++id) {
        pool.emplace_back([&, id] {
            for (;;) {
                std::int64_t k = 0;
                {
                    std::lock_guard lock(mutex);
                    if (ending || next >= count) return;
                    k = next++;
                }
                DecayChunkResult result =
                    runDecayChunk(run, plan, static_cast<std::size_t>(k), seeded,
                                  tallies[static_cast<std::size_t>(id)]);
                {
                    std::lock_guard lock(mutex);
                    ready.emplace(k, std::move(result));
                }
                changed.notify_all();
            }
        });
    }

    DecayMerge merge;
    std::optional<RunError> stop;
    std::optional<std::string> failed;
    std::int64_t merged = 0;
    int finished = 0;
    try {
        while (finished < rankTotal - 1 || (merged < count && !stop)) {
            bool busy = false;
            // The results in chunk order, as far as they are there.
            while (!stop && merged < count) {
                std::optional<DecayChunkResult> result;
                {
                    std::lock_guard lock(mutex);
                    const auto found = ready.find(merged);
                    if (found == ready.end()) break;
                    result.emplace(std::move(found->second));
                    ready.erase(found);
                }
                mergeDecayChunk(run, plan, static_cast<std::size_t>(merged), *result, merge);
                ++merged;
                busy = true;
                if (result->stopped) {
                    stop = result->stop;
                    std::lock_guard lock(mutex);
                    ending = true;
                }
            }
            // The other ranks' requests, results and final counts.
            int waiting = 0;
            MPI_Status probed;
            MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &waiting, &probed);
            if (waiting != 0) {
                busy = true;
                if (probed.MPI_TAG == tagRequest) {
                    MPI_Recv(nullptr, 0, MPI_BYTE, probed.MPI_SOURCE, tagRequest, MPI_COMM_WORLD,
                             MPI_STATUS_IGNORE);
                    std::int64_t k = -1;
                    {
                        std::lock_guard lock(mutex);
                        if (!ending && next < count) k = next++;
                    }
                    MPI_Send(&k, 1, MPI_INT64_T, probed.MPI_SOURCE, tagChunk, MPI_COMM_WORLD);
                } else if (probed.MPI_TAG == tagResult) {
                    std::int64_t k = 0;
                    DecayChunkResult result = decodeChunkResult(receiveBytes(probed), k);
                    std::lock_guard lock(mutex);
                    if (!ending || k >= merged) ready.emplace(k, std::move(result));
                } else if (probed.MPI_TAG == tagFinished) {
                    addTally(run.tally, decodeTally(receiveBytes(probed)));
                    ++finished;
                } else {
                    throw std::runtime_error("a message of an unknown kind from rank " +
                                             std::to_string(probed.MPI_SOURCE));
                }
            }
            if (!busy) {
                std::unique_lock lock(mutex);
                changed.wait_for(lock, std::chrono::microseconds(200));
            }
        }
    } catch (const std::exception& failure) {
        failed = failure.what();
    }
    {
        std::lock_guard lock(mutex);
        ending = true;
    }
    for (std::thread& thread : pool) thread.join();
    dealing = false;
    // The threads are joined first: the program then aborts the job.
    if (failed) failRank(*failed);
    if (stop) throw *stop;
    finishChunkedRun(run, chunked, tallies);
}
