// decay.h: the records of the decay loop: the geometry of one call, the source tables made
// before the decays, and the stream of decays a worker follows with its own random numbers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/random.h"
#include "common/tally.h"

/// Hits of a run whose electron paths go to tracking.dat.
constexpr int trackedHits = 200;

/// The geometry one call of the decay loop works with.
struct DecayGeometry {
    float particleRadius = 0.0f;  // um
    float cutoffRadius = 0.0f;    // um
    float semiAxisA = 0.0f;       // um
    float semiAxisB = 0.0f;
    float semiAxisC = 0.0f;
    float centreX = 0.0f;           // mm
    float centreY = 0.0f;           // mm
    float centreDepth = 0.0f;       // um
    float sdd = 0.0f;               // mm
    float detRadiusSquared = 0.0f;  // mm2
    float integrationStep = 0.0f;   // um
    float binWidth = 0.0f;          // keV
    float detFwhm = 0.0f;           // keV
    float depositBinWidth = 0.0f;   // keV; 0: no histogram of the deposits

    bool operator==(const DecayGeometry&) const = default;
};

/// Progress of the run through its decays, and copies of the deck values the loop hands on.
struct DecayCounters {
    int decaysThisCall = 1;  // decays of the current call (the single call: all of them)
    int decaysDone = 0;      // decays simulated so far
    int decaysLeft = 0;      // decays of the run after the position step
    int particleIndex = 1;   // next entry of the particle radii (from 1), under the size rule

    bool operator==(const DecayCounters&) const = default;
};

/// z and a of the first element of the particle, source, detector and backing materials.
struct FirstElements {
    int particleZ = 0, particleA = 0;
    int sourceZ = 0, sourceA = 0;
    int detectorZ = 0, detectorA = 0;
    int backingZ = 0, backingA = 0;

    bool operator==(const FirstElements&) const = default;
};

/// The tables made before the decays with sizes known from the deck; read-only during them.
struct SourceTables {
    std::vector<std::array<float, 3>> coords;  // x, y (mm), depth (um); row 1 at index 0
    bool coordsCreated = false;
    std::vector<float> randomthick;   // one deviate (or convex thickness) per decay
    std::vector<float> randomradius;  // one particle radius per decay
    bool randomthickCreated = false;
    bool randomradiusCreated = false;
    float stdDiameter = 0.0f;  // um, arithmetic std of the diameters

    bool operator==(const SourceTables&) const = default;
};

/// Scratch uniforms of one decay, reused from decay to decay.
struct DecayScratch {
    std::array<float, 5> rnumbers{};  // point and direction
    std::array<float, 3> gauss{};     // one straggling or thickness deviate
    std::array<float, 4> response{};  // the detector response
    std::array<float, 2> backing{};   // the backing-plate transport
};

/// One stream of decays: the whole run when it runs as one stream, or one chunk of it. It
/// owns the random numbers it draws, what must be added in its order (the float sums) and
/// where its lines go.
struct DecayStream {
    RandomStream rng;
    float screeningEta = 0.0f;  // electron screening parameter, kept from electron to electron
    int hits = 0;               // detector hits of this stream: tracking output for the first 200
    RunSums sums;
    LineSink console;   // warnings of the decays
    LineSink tracking;  // tracking.dat path lines; neither file nor buffer: none
    // Where the path lines of each tracked hit begin in the tracking buffer, so that the run
    // keeps exactly its first 200 hits when chunks are merged.
    std::array<std::size_t, trackedHits> trackedHitStarts{};
    DecayScratch scratch;
    // Decays on substreams of their own (the fit's simulations): the current decay's draws
    // start at `decayStart`, each step of it at a fixed offset from there, so that the numbers
    // a decay draws do not depend on what the source's values made earlier steps or decays draw.
    bool ownDecayStreams = false;
    RandomStream decayStart;
    double decayWeight = 1.0;  // the current decay's weight: its share of the source
    double hitWeight = 1.0;    // what its hit weighs among the deposits (times the cone's share)
    DecayWeightSums weightSums;
    // The deposits, when the run keeps them: straight into the run's histogram (the one-stream
    // run), or kept in decay order for the merge (a chunk; reserved for its decays beforehand).
    DepositHistogram* depositsInto = nullptr;
    std::vector<DepositHit> depositHits;
};

/// True when path lines of this stream go somewhere.
inline bool tracksPaths(const DecayStream& stream)
{
    return stream.tracking.file != nullptr || stream.tracking.buffer != nullptr;
}
