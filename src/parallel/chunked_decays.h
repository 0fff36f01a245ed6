// chunked_decays.h: the decays of a run cut into chunks, each drawing from its own substream of
// the generator, so that a run gives the same answer on any number of threads or ranks.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "common/decay.h"
#include "common/random.h"
#include "common/run_state.h"
#include "common/stop.h"
#include "common/tally.h"

/// Decays per chunk. The chunks are cut from the run's sequence of decays, whatever particles
/// they belong to (a large log-normal particle is shared by several chunks), so they hold
/// equal numbers of decays and their costs stay even. Large enough that the set-up of a chunk
/// (a jump of the generator, a few small records) is lost in its decays, small enough that a
/// run of 10^5 decays still keeps a few threads busy.
constexpr int decayChunkSize = 4096;

/// Where one chunk starts in the run's sequence of particles and decays.
struct DecayChunk {
    int particleIndex = 1;  // the log-normal size rule: the particle it starts in (from 1)
    int decaysBefore = 0;  // decays of the run before that particle (its row of the position table)
    int offset = 0;        // decays of that particle that earlier chunks followed
    int decays = 0;        // decays of the chunk
};

/// The chunks of a run's decays, after prepareDecays.
struct DecayPlan {
    std::vector<DecayChunk> chunks;
    int particlesUsed =
        0;  // log-normal size rule: particles taken, as the one-stream run counts them
};

/// Cuts the run's decays into chunks of decayChunkSize decays. Under the log-normal size rule the
/// particles' decay counts are worked out first (they draw nothing); radii that run out stop
/// the run (IERR 125) before any decay is followed.
DecayPlan planDecayChunks(const RunState& run);

/// What one chunk leaves to be merged in chunk order; its integer counts go to the worker's tally.
struct DecayChunkResult {
    RunSums sums;
    std::string console;   // its lines (warnings), as the one-stream run prints them
    std::string tracking;  // path lines of its first tracked hits
    int hits = 0;          // detector hits of the chunk
    std::array<std::size_t, trackedHits> trackedHitStarts{};
    bool stopped = false;  // a fatal condition ended the chunk; the run ends there
    RunError stop;
    std::vector<DepositHit>
        deposits;                // when the run keeps its deposits: the chunk's, in decay order
    DecayWeightSums weightSums;  // weighted decays
};

/// Follows the decays of chunk `k` of `plan`, drawing from substream k + 1 of `seeded` (the
/// main stream as seeded, whose substream 0 drew the source tables) and counting into `tally`.
/// A stop on the way is kept in the result, after the lines printed before it.
DecayChunkResult runDecayChunk(const RunState& run, const DecayPlan& plan, std::size_t k,
                               const RandomStream& seeded, Tally& tally);

/// Merging state of a chunked run: the detector hits of the chunks merged so far.
struct DecayMerge {
    int hits = 0;
};

/// Takes the next chunk's result in chunk order: prints its lines and its progress marks, writes
/// its share of tracking.dat's first 200 hits and adds its sums and deposits to the run's.
void mergeDecayChunk(RunState& run, const DecayPlan& plan, std::size_t k,
                     const DecayChunkResult& result, DecayMerge& merge);

/// Sets the run's counters as the one-stream run leaves them after its last decay, and
/// finishes its deposits.
void finishChunkedCounters(RunState& run, const DecayPlan& plan);

/// What a chunked run (on threads or on ranks) works from once its decays are planned.
struct ChunkedRun {
    RandomStream seeded;  // the main stream as seeded: substream 0 drew the source tables
    DecayPlan plan;
    bool particleLoop = false;  // the decays are spread over particles (M22)
    bool progress = false;      // the particle loop draws its progress scale
};
/// The opening of a chunked run: the source tables drawn, the loop's first line, the chunk plan
/// and the head of the progress scale, as the one-stream run prints them.
ChunkedRun startChunkedRun(RunState& run);
/// The close of a chunked run: the workers' tallies added to the run's, the counters as the
/// one-stream run leaves them, and the loop's last lines.
void finishChunkedRun(RunState& run, const ChunkedRun& chunked, const std::vector<Tally>& tallies);

/// The run's decays in chunks on `threads` threads (0: every core). Output and results are the
/// same for every number of threads; they differ from the one-stream run as another seed would.
/// After each chunk is merged, run.chunkMerged (when set) is told how far the run got.
void runDecaysInChunks(RunState& run, int threads);
