// chunked_estimate.cpp: the trials of the solid-angle estimate drawn in chunks on threads and
// taken in their order.
#include "parallel/chunked_estimate.h"

#include <array>
#include <vector>

#include "common/stop.h"
#include "parallel/ordered_chunks.h"

namespace {

/// The hits of one chunk of trials, one bit per trial.
struct TrialHits {
    std::vector<std::uint64_t> bits;
};

/// Chunks that may be drawn ahead of the trials taken, per thread: 64 KiB of hits each.
constexpr int windowPerThread = 4;

}  // namespace

SolidAngleEstimate estimateSolidAngleInChunks(const EstimateRequest& request, RandomStream& rng,
                                              std::span<std::uint32_t> seed,
                                              std::optional<std::uint32_t> fixedSeed, int threads,
                                              const LineSink& console, int trialLimit,
                                              int noHitLimit)
{
    seedFromClock(rng, seed, fixedSeed);
    startSolidAngleEstimate(request);
    const RandomStream seeded = rng;
    const std::int64_t chunks =
        (static_cast<std::int64_t>(trialLimit) + estimateChunkSize - 1) / estimateChunkSize;
    const int workers = threadCount(threads);

    SolidAngleTally tally;
    bool finished = false;
    {
        // A stop of the estimate comes up while the trials are taken; it leaves through
        // runOrderedChunks, which joins the threads first.
        runOrderedChunks<TrialHits>(
            chunks, workers, workers * windowPerThread,
            [&](std::int64_t k, int) {
                TrialHits hits;
                hits.bits.assign(estimateChunkSize / 64, 0);
                RandomStream stream = substream(seeded, static_cast<std::uint64_t>(k) + 1);
                std::array<float, 4> u{};
                for (int i = 0; i < estimateChunkSize; ++i) {
                    fillUniform(stream, u);
                    if (solidAngleTrialHits(request, u)) {
                        hits.bits[static_cast<std::size_t>(i / 64)] |= std::uint64_t{1} << (i % 64);
                    }
                }
                return hits;
            },
            [&](std::int64_t, TrialHits& hits) {
                for (int i = 0; i < estimateChunkSize; ++i) {
                    if (!solidAngleNeedsTrial(request, tally, trialLimit, noHitLimit)) {
                        finished = true;
                        return false;
                    }
                    const bool hit =
                        (hits.bits[static_cast<std::size_t>(i / 64)] >> (i % 64) & 1u) != 0;
                    addSolidAngleTrial(tally, hit, console);
                }
                return true;
            });
        // Every chunk taken: the trial bound is reached and the check says so.
        if (!finished) solidAngleNeedsTrial(request, tally, trialLimit, noHitLimit);
    }
    return finishSolidAngleEstimate(request, tally, console);
}
