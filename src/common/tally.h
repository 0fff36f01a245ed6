// tally.h: what the decays add up. The integer counts (spectrum, counters, per-line counts and
// histograms, angular slots) give the same totals in whatever order they are added, so each
// worker of a parallel run keeps its own; the float sums do not, so they are kept per stream
// of decays and added in stream order.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

/// Counts of one library line over the decays.
struct LineTally {
    int escapedElectrons = 0;
    int emissions = 0;
    int photonHits = 0;
    int electronHits = 0;
    int xRayHits = 0;
    int coincidentDecays = 0;
    std::vector<int> coincidenceSpectrum;  // alpha lines: bins from 0, width binWidth

    bool operator==(const LineTally&) const = default;
};

/// The integer counts of a run, or of one worker's share of it.
struct Tally {
    std::vector<int> energysp;                // the spectrum, channel 1 at index 0
    std::vector<LineTally> lines;             // one per library line, in the library's order
    int ellipsoidDecays = 0;                  // decays whose point was accepted inside an ellipsoid
    int detectorHits = 0;                     // decays whose straight line meets the detector disc
    int totallyAbsorbed = 0;                  // hits stopped on the way or measured below channel 1
    int backscatterCount = 0;                 // alphas that came back out of the backing plate
    std::array<int, 20> angleSlotsSource{};   // electrons leaving the source towards the detector
    std::array<int, 20> angleSlotsBacking{};  // electrons coming back out of the backing plate

    bool operator==(const Tally&) const = default;
};

/// A tally of zeros with the shape of `model` (its channels, lines and histogram bins).
Tally zeroedLike(const Tally& model);
/// Adds every count of `from` to `into`, which has the same shape.
void addTally(Tally& into, const Tally& from);

/// Sums over the decays (um).
struct RunSums {
    float sumX =
        0.0f;  // over every simulated decay: the decay point relative to the particle centre
    float sumY = 0.0f;
    float sumZ = 0.0f;
    float sumR = 0.0f;             // over hits: distance of the decay point from the centre
    float sumParticlePath = 0.0f;  // over hits: path length inside the particle
    // With emission into the cone only: sum over hits of the cone's share of the full sphere,
    // (1 - cos thetaMax) / 2, so that this sum over the decays is the detection efficiency.
    // Double, like a counter: a float sum of millions of such weights would stop growing.
    double sumConeWeight = 0.0;

    bool operator==(const RunSums&) const = default;
};

/// Adds the sums of a later stream of decays to those of the earlier ones.
void addSums(RunSums& into, const RunSums& from);

/// One energy that reached the sensitive volume (keV, before the tail and the resolution) and
/// what it weighs: its decay's share of the source, times the cone's share of the sphere when
/// the directions were drawn into the cone.
struct DepositHit {
    float energy = 0.0f;
    double weight = 1.0;

    bool operator==(const DepositHit&) const = default;
};

/// Sums over the decays of a run whose decays carry weights (each on its own substream): the
/// weights as drawn and the decays of the source they stand for.
struct DecayWeightSums {
    double drawn = 0.0;
    double decays = 0.0;

    bool operator==(const DecayWeightSums&) const = default;
};

/// The deposits of a run as a histogram of weighted hits, bins of `binWidth` (keV) from 0. A hit
/// is shared between the two bins whose centres enclose it, in proportion to its distance from
/// them, so that the histogram moves smoothly as the energies do; its square is shared in the
/// same proportions (the response that acts on the histogram is far wider than a bin, so both
/// parts count together). Summed in the order of the decays, chunk by chunk, so that it does
/// not depend on the number of threads.
struct DepositHistogram {
    float binWidth = 0.0f;               // 0: no histogram
    std::vector<double> weights;         // per bin: the sum of the weights
    std::vector<double> squaredWeights;  // per bin: the sum of the squared weights
    DecayWeightSums weightSums;          // weighted decays: their sums, merged in decay order
    double decays = 0.0;                 // at the end of the run: the source's decays it stands for

    bool operator==(const DepositHistogram&) const = default;
};

/// Adds one weighted hit to `histogram`; what falls outside its bins is left out.
void addDeposit(DepositHistogram& histogram, const DepositHit& hit);
