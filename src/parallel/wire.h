// wire.h: the records a parallel job sends between its ranks, as bytes: what rank 0 read of the
// run, the result of each chunk, and each rank's counts. Every rank runs the same program, so
// the bytes only have to read back the same on the same build.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/random.h"
#include "common/run_state.h"
#include "common/tally.h"
#include "parallel/chunked_decays.h"

/// Bytes that do not read back as the record they should hold (cut short, a size beyond them).
struct WireError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// What a rank needs to follow chunks of the run's decays: every record the decay loop reads
/// (deck, materials, detector, library, photoelectric table, source tables, geometry, counters,
/// the shape of the tally), whether tracking.dat is written, the main stream as seeded and the
/// threads per rank.
struct DecayJob {
    RandomStream seeded;
    int threads = 1;
};
std::string encodeDecayJob(const RunState& run, const DecayJob& job);
/// Fills `run` (its read-only records and a zeroed tally of the right shape) and `job`.
void decodeDecayJob(std::string_view bytes, RunState& run, DecayJob& job);

std::string encodeChunkResult(std::int64_t chunk, const DecayChunkResult& result);
DecayChunkResult decodeChunkResult(std::string_view bytes, std::int64_t& chunk);

std::string encodeTally(const Tally& tally);
Tally decodeTally(std::string_view bytes);

/// How many fields the wire format writes for `Record`, one of the records with a field list of
/// their own (the others are copied as they lie in memory). A field added to the record but not
/// to its list would silently not reach the ranks; a test compares this count with the
/// record's member count.
template <typename Record> std::size_t listedFieldCount();
