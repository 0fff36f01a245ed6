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
    int decaysBefore = 0;   // decays of the run before that particle (its row of the position table)
    int offset = 0;         // decays of that particle that earlier chunks followed
    int decays = 0;         // decays of the chunk
};

/// The chunks of a run's decays, after prepareDecays.
struct DecayPlan {
    std::vector<DecayChunk> chunks;
    int particlesUsed = 0;  // log-normal size rule: particles taken, as the one-stream run counts them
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
    RunStopped stop;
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
/// its share of tracking.dat's first 200 hits and adds its sums to the run's.
void mergeDecayChunk(RunState& run, const DecayPlan& plan, std::size_t k, const DecayChunkResult& result,
                     DecayMerge& merge);

/// Sets the run's counters as the one-stream run leaves them after its last decay.
void finishChunkedCounters(RunState& run, const DecayPlan& plan);

/// A chunked run's decays as they start: the main stream as seeded (its substream 0 has drawn
/// the source tables) and the plan.
struct ChunkedDecays {
    RandomStream seeded;
    DecayPlan plan;
};
/// What comes before the first chunk: the source tables (prepareDecays), the loop's opening
/// line, the plan and the head of the progress scale.
ChunkedDecays beginChunkedDecays(RunState& run);
/// What comes after the last chunk is merged and every tally added: the counters as the
/// one-stream run leaves them and the loop's closing lines.
void endChunkedDecays(RunState& run, const DecayPlan& plan);

/// The run's decays in chunks on `threads` threads (0: every core). Output and results are the
/// same for every number of threads; they differ from the one-stream run as another seed would.
void runDecaysInChunks(RunState& run, int threads);
