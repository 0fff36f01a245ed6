// chunked_decays.cpp: the chunk plan of a run's decays, one chunk's decays, and their merge in
// chunk order.
#include "parallel/chunked_decays.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "common/console.h"
#include "parallel/ordered_chunks.h"
#include "transport/source.h"

namespace {

/// Results that may wait ahead of the next chunk to merge, per thread: enough to keep every
/// thread busy behind one slow chunk, while the waiting results stay a few small records.
constexpr int windowPerThread = 8;

// Leaves decays at zero; setChunkDecays fills it in once every chunk's start is known.
DecayChunk chunkAt(int particleIndex, int decaysBefore, int offset)
{
    DecayChunk chunk;
    chunk.particleIndex = particleIndex;
    chunk.decaysBefore = decaysBefore;
    chunk.offset = offset;
    return chunk;
}

/// The decays of each chunk: from its start to the next one's, the last to the end of the run.
void setChunkDecays(std::vector<DecayChunk>& chunks, int total)
{
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // A chunk's start in the run is its particle's first decay plus the decays that earlier
        // chunks took of that particle. For example, decaysBefore 4000 and offset 96 give start
        // 4096.
        const long long start = static_cast<long long>(chunks[i].decaysBefore) + chunks[i].offset;
        const long long end =
            i + 1 < chunks.size()
                ? static_cast<long long>(chunks[i + 1].decaysBefore) + chunks[i + 1].offset
                : total;
        // With total 10000 and the particle loop, the starts are 0, 4096 and 8192, so the chunks
        // hold 4096, 4096 and 1808 decays.
        chunks[i].decays = static_cast<int>(end - start);
    }
}

}  // namespace

DecayPlan planDecayChunks(const RunState& run)
{
    DecayPlan plan;
    // A negative count of decays left is taken as zero, which gives a plan with no chunks.
    const int total = std::max(run.counters.decaysLeft, 0);
    if (!sizeRuleApplies(run) || run.options.commonRandomNumbers) {
        // One decay per row (the particle loop) or one particle: the chunks cut the decays alone.
        for (long long start = 0; start < total; start += decayChunkSize) {
            // Without the size rule each chunk starts at a multiple of decayChunkSize with
            // particle 1 and offset 0.
            plan.chunks.push_back(chunkAt(1, static_cast<int>(start), 0));
        }
        setChunkDecays(plan.chunks, total);
        return plan;
    }
    // The size rule walks the particles as the one-stream run does; a chunk boundary may fall
    // inside a particle's decays.
    int particle = 1;
    int done = 0;
    long long boundary = 0;  // the next chunk starts at this decay of the run
    while (total - done > 0) {
        // runDecayChunk calls sizeRule with the same particle, decays before and total as here, so
        // it gets the same counts that this plan was cut from.
        const SizeRuleOutcome size =
            sizeRule(run.source.randomradius, run.geometry.cutoffRadius, particle, done, total);
        // A particle with no radius left ends the planning with error 125, before any chunk is
        // followed.
        if (size.outOfParticles) {
            stopRun(errorText(
                125, "Too strict size constraints: increase diameter cutoff or decrease GSD"));
        }
        // Every boundary before the end of this particle's decays starts a chunk inside the
        // particle. For example, with done 4000, size.decays 300 and boundary 4096, the chunk
        // starts at offset 96 and the boundary moves on to 8192.
        while (boundary < static_cast<long long>(done) + size.decays) {
            plan.chunks.push_back(chunkAt(particle, done, static_cast<int>(boundary - done)));
            boundary += decayChunkSize;
        }
        done += size.decays;
        ++particle;
        // A boundary right after this particle: the next chunk starts with the next particle.
        if (boundary == done && done < total) {
            plan.chunks.push_back(chunkAt(particle, done, 0));
            boundary += decayChunkSize;
        }
    }
    // particle has already been stepped past the last particle that gave decays.
    plan.particlesUsed = particle - 1;
    setChunkDecays(plan.chunks, total);
    return plan;
}

DecayChunkResult runDecayChunk(const RunState& run, const DecayPlan& plan, std::size_t k,
                               const RandomStream& seeded, Tally& tally)
{
    DecayChunkResult result;
    const DecayChunk& chunk = plan.chunks[k];
    DecayStream stream;
    // The substream depends only on the chunk's index and not on the thread that runs it, so a
    // chunk draws the same numbers on any number of threads.
    stream.rng = substream(seeded, k + 1);
    stream.console = bufferSink(result.console);
    // Path lines are buffered only when the run tracks paths; otherwise result.tracking stays
    // empty.
    if (run.pathsTracked) stream.tracking = bufferSink(result.tracking);
    // At most one deposit per decay: no allocation while the decays run.
    if (run.geometry.depositBinWidth > 0.0f)
        stream.depositHits.reserve(static_cast<std::size_t>(std::max(chunk.decays, 0)));

    // A stop inside the chunk is kept for the merge, which prints the chunk's lines first.
    try {
        if (run.options.commonRandomNumbers) {
            // Under common random numbers the chunk's decays are given by their position in the
            // run, decaysBefore through decaysBefore + decays.
            followDecaysOnOwnStreams(run, chunk.decaysBefore, chunk.decays, seeded, stream, tally);
        } else if (!isYes(run.switches.distributeDecays)) {
            // Without distributed decays, one deck particle takes all of the chunk's decays, and
            // its convex thickness comes from the entries of the whole run.
            ParticleCall call = deckParticle(run);
            call.decays = chunk.decays;
            call.convexThickness = lastDecayEntry(run.source, 0, run.counters.decaysLeft);
            decayLoop(run, call, stream, tally);
        } else if (!sizeRuleApplies(run)) {
            // Without the size rule, each decay has its own row of the position table and one
            // decayLoop call.
            for (int row = chunk.decaysBefore; row < chunk.decaysBefore + chunk.decays; ++row) {
                ParticleCall call = particleAtRow(run, row);
                call.convexThickness = lastDecayEntry(run.source, row, 1);
                decayLoop(run, call, stream, tally);
            }
        } else {
            // The walk resumes at the particle and offset where the plan placed this chunk.
            int particle = chunk.particleIndex;
            int before = chunk.decaysBefore;
            int offset = chunk.offset;
            int remaining = chunk.decays;
            const int total = run.counters.decaysLeft;
            while (remaining > 0) {
                const SizeRuleOutcome size = sizeRule(
                    run.source.randomradius, run.geometry.cutoffRadius, particle, before, total);
                // Only the chunk that starts a particle prints its restricted line, so a particle
                // that is shared by several chunks prints the line once.
                if (offset == 0 && size.restricted)
                    writeLine(stream.console, restrictedDecaysLine(size));
                // For example, with size.decays 300, offset 96 and remaining 4096, take is 204.
                // The walk then goes on to the next particle with offset 0.
                const int take = std::min(size.decays - offset, remaining);
                // A particle with no decays left to take gets no decayLoop call.
                if (take > 0) {
                    ParticleCall call = particleAtRow(run, before);
                    call.particleRadius = call.semiAxisA = call.semiAxisB = call.semiAxisC =
                        size.radius;
                    call.decays = take;
                    call.convexThickness = lastDecayEntry(run.source, before, size.decays);
                    decayLoop(run, call, stream, tally);
                    remaining -= take;
                    offset += take;
                }
                // The particle's decays are used up, so the walk moves to the next row and
                // particle.
                if (offset >= size.decays) {
                    before += size.decays;
                    ++particle;
                    offset = 0;
                }
            }
        }
    } catch (const RunError& stop) {
        // The sums, hits and deposits that were gathered before the stop are still copied into the
        // result below.
        result.stopped = true;
        result.stop = stop;
    } catch (const std::bad_alloc&) {
        result.stopped = true;
        result.stop = RunError{"ERROR: out of memory in the decays", false};
    }
    result.sums = stream.sums;
    result.hits = stream.hits;
    result.trackedHitStarts = stream.trackedHitStarts;
    result.deposits = std::move(stream.depositHits);
    result.weightSums = stream.weightSums;
    return result;
}

void mergeDecayChunk(RunState& run, const DecayPlan& plan, std::size_t k,
                     const DecayChunkResult& result, DecayMerge& merge)
{
    // The chunk's lines are printed first, so a stopped chunk shows its warnings before
    // runDecaysInChunks rethrows its stop.
    writeLines(run.console, result.console);
    if (run.trackingFile != nullptr && merge.hits < trackedHits) {
        // The first 200 hits of the run: this chunk's first ones up to that count.
        const int wanted = trackedHits - merge.hits;
        std::size_t length = result.tracking.size();
        // trackedHitStarts[wanted] is the byte offset where hit number wanted + 1 begins. For
        // example, with merge.hits 190, wanted is 10, and with 15 hits the write stops before the
        // 11th hit.
        if (result.hits > wanted)
            length = result.trackedHitStarts[static_cast<std::size_t>(wanted)];
        std::fwrite(result.tracking.data(), 1, length, run.trackingFile);
    }
    // merge.hits counts every hit, so once it reaches trackedHits, later chunks write no path
    // lines.
    merge.hits += result.hits;
    addSums(run.sums, result.sums);
    if (run.deposits.binWidth > 0.0f) {
        for (const DepositHit& hit : result.deposits) addDeposit(run.deposits, hit);
    }
    run.deposits.weightSums.drawn += result.weightSums.drawn;
    run.deposits.weightSums.decays += result.weightSums.decays;
    // A chunk prints the marks that lie between its first and last decay. Since chunks merge in
    // order and cover the run without gaps, each mark of the scale is printed exactly once.
    if (isYes(run.switches.distributeDecays) && drawsProgressScale(run)) {
        const DecayChunk& chunk = plan.chunks[k];
        const int before = chunk.decaysBefore + chunk.offset;
        DecayProgress mark;
        mark.total = progressMarksAfter(run, std::max(run.counters.decaysLeft, 0));
        mark.done = progressMarksAfter(run, before);
        for (const int after = progressMarksAfter(run, before + chunk.decays); mark.done < after;) {
            ++mark.done;
            writeProgress(run.console, mark);
        }
    }
}

void finishChunkedCounters(RunState& run, const DecayPlan& plan)
{
    DecayCounters& counters = run.counters;
    // The counters are set as if every decay of the run had been followed in one stream.
    counters.decaysDone = std::max(counters.decaysLeft, 0);
    counters.decaysThisCall = isYes(run.switches.distributeDecays) ? 1 : counters.decaysLeft;
    // The next particle after the last one the plan used.
    if (sizeRuleApplies(run)) counters.particleIndex = plan.particlesUsed + 1;
    finishDeposits(run);
}

ChunkedRun startChunkedRun(RunState& run)
{
    ChunkedRun chunked;
    // Substream 0 (the main stream as seeded) draws the source tables, chunk k substream k + 1.
    chunked.seeded = run.rng;
    prepareDecays(run);
    chunked.particleLoop = isYes(run.params.distributeDecays);
    writeLine(run.console, chunked.particleLoop ? "Entering loop over particles..."
                                                : "Entering loop over decays");
    chunked.plan = planDecayChunks(run);
    chunked.progress = chunked.particleLoop && drawsProgressScale(run);
    if (chunked.progress) startProgressScale(run);
    return chunked;
}

void finishChunkedRun(RunState& run, const ChunkedRun& chunked, const std::vector<Tally>& tallies)
{
    // The workers' tallies are added only after every chunk has run.
    for (const Tally& tally : tallies) addTally(run.tally, tally);
    finishChunkedCounters(run, chunked.plan);
    if (chunked.particleLoop) {
        if (chunked.progress) {
            DecayProgress end;
            end.step = DecayProgress::Step::end;
            // The closing mark is set with done equal to total, which draws the scale to its end.
            end.done = end.total = progressMarksAfter(run, std::max(run.counters.decaysLeft, 0));
            writeProgress(run.console, end);
        }
        writeLine(run.console, "   ...Passed particle loop");
    }
}

void runDecaysInChunks(RunState& run, int threads)
{
    const ChunkedRun chunked = startChunkedRun(run);
    const DecayPlan& plan = chunked.plan;
    const RandomStream& seeded = chunked.seeded;
    const int workers = threadCount(threads);
    // Each worker has its own tally, so no two threads count into the same one.
    std::vector<Tally> tallies(static_cast<std::size_t>(workers), zeroedLike(run.tally));
    DecayMerge merge;
    std::optional<RunError> stop;
    long long merged = 0;  // decays
    // At most workers × windowPerThread results wait ahead of the next chunk to merge.
    runOrderedChunks<DecayChunkResult>(
        static_cast<std::int64_t>(plan.chunks.size()), workers, workers * windowPerThread,
        [&](std::int64_t k, int worker) {
            return runDecayChunk(run, plan, static_cast<std::size_t>(k), seeded,
                                 tallies[static_cast<std::size_t>(worker)]);
        },
        [&](std::int64_t k, DecayChunkResult& result) {
            mergeDecayChunk(run, plan, static_cast<std::size_t>(k), result, merge);
            // The stopped chunk is merged first so that its lines appear, and then returning false
            // ends the merging.
            if (result.stopped) {
                stop = result.stop;
                return false;
            }
            // Only chunks that finished count toward the progress that run.chunkMerged is told.
            merged += plan.chunks[static_cast<std::size_t>(k)].decays;
            if (run.chunkMerged) run.chunkMerged(merged, std::max(run.counters.decaysLeft, 0));
            return true;
        });
    // The stop is rethrown once runOrderedChunks has returned, so finishChunkedRun never runs for
    // a stopped run.
    if (stop) throw *stop;
    finishChunkedRun(run, chunked, tallies);
}
