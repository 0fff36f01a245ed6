// source.h: the source model (per-decay deviates, particle sizes, decay positions), the detector
// response and the decay loop that follows every alpha particle to the detector.
#pragma once

#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/decay_data.h"
#include "common/random.h"
#include "common/run_parameters.h"
#include "common/run_state.h"
#include "transport/transport.h"

// positions.cpp

/// Creates randomthick (and randomradius when `lognormalSizes` is 'y' or 'Y'), discards one
/// uniform number and fills them with Box-Muller standard normal deviates, two uniforms per decay.
void drawDecayDeviates(int totalDecays, char lognormalSizes, SourceTables& arrays,
                       RandomStream& rng);

/// Fills arrays.coords (which must hold max(totalDecays, 0) rows) with the decay positions:
/// x, y (mm) uniform over the disc of `sourceRadius` (mm), and the depth (um) by the exponential,
/// convex or uniform model. The exponential model lowers `totalDecays` by the decays deeper than
/// the source; the convex model stores each row's local thickness (um) in arrays.randomthick.
/// Their lines (the exponential model's IWARN 105 among them) go to `console`.
void position(float sourceRadius, int& totalDecays, float expFraction, float expHalfDepth,
              float convexSideThickness, float convexCentralThickness, const Material& source,
              const Switches& switches, SourceTables& arrays, RandomStream& rng,
              const LineSink& console);

// particle_sizes.cpp

/// Turns the normal deviates of arrays.randomradius into log-normal particle radii (um, rounded
/// to 0.01), stores the diameters' arithmetic std in arrays.stdDiameter, writes the diameter
/// histogram of `histogramBins` bins of 0.1 um (as many as the spectrum has channels) to
/// `histogramFile` and writes the four "Lognorm" lines to `console`. `totalDecays` entries are
/// used.
void sampleParticleSizes(float meanDiameter, float gstd, int totalDecays, std::size_t histogramBins,
                         SourceTables& arrays, const std::filesystem::path& histogramFile,
                         const LineSink& console);
/// The run's step: the same, writing lognorm.dat in the working directory.
void sampleParticleSizes(const RunParameters& params, std::size_t histogramBins,
                         SourceTables& arrays, const LineSink& console);

// detector_response.cpp

/// Number of channels of the spectrum for a detector of `detFwhm` (keV), channels of `binWidth`
/// (keV) and the highest alpha energy `alphaEnergy` (keV); never negative, and
/// maxSpectrumChannels + 1 for any count beyond the limit.
int spectrumChannels(float detFwhm, float binWidth, float alphaEnergy);
/// The most channels a spectrum may have (40 MB of counts); more stops the run with a message.
constexpr int maxSpectrumChannels = 10000000;
/// Creates `energysp` with spectrumChannels(...) zeroed channels; more than maxSpectrumChannels
/// stops the run with a message naming the FWHM, the bin width and the alpha energy.
void createSpectrum(float detFwhm, float binWidth, float alphaEnergy, std::vector<int>& energysp);
/// Creates one zeroed LineTally per library line, with a histogram of library.coincidenceBins
/// bins for every alpha line.
void createLineTallies(const NuclideLibrary& library, Tally& tally);

/// The energy (keV) after the detector's exponential low-energy tail: with probability
/// `totalFraction` one of the three slopes (reciprocal widths, 1/keV) shifts it down, chosen with
/// the weights slowFraction : 1 : slowestFraction. Draws one uniform of `rng`, and four more
/// into `scratch` when the event falls into the tail.
float detectorTail(float energy, float lambda1, float lambda2, float lambda3, float slowFraction,
                   float slowestFraction, float totalFraction, std::array<float, 4>& scratch,
                   RandomStream& rng);

/// Adds the coincident energy E0 - lineEnergy (keV) to a line's coincidence `histogram` of bins
/// of `binWidth` (keV) when it exceeds 0.0001 keV and falls inside the histogram.
void binCoincidentEnergy(std::vector<int>& histogram, float lineEnergy, float e0, float binWidth);

/// The end of a decay that reached the sensitive volume: when `cascadeLine` is given, histograms
/// its coincident energy in `cascadeCounts`; keeps the deposit e0 - deltaE (keV) with the
/// stream's hit weight when the run keeps its deposits; then applies the tail and the Gaussian
/// resolution (drawing from `stream`) to it and counts the channel in tally.energysp, or in
/// totallyAbsorbed when it falls below channel 1.
void recordDecay(const DetectorParameters& detector, const DecayGeometry& geometry,
                 const LibraryLine* cascadeLine, LineTally* cascadeCounts, float e0, float deltaE,
                 DecayStream& stream, Tally& tally);

// decay_loop.cpp

/// Whether an alpha leaving (px, py) (mm, source plane) along (dx, dy, cosTheta) meets the
/// detector disc of squared radius `detRadiusSquared` (mm2) at `height` (mm) above its start.
bool reachesDetector(float px, float py, float dx, float dy, float cosTheta, float height,
                     float detRadiusSquared);

/// Path length (um) from (x, y, z) inside the ellipsoid of semi-axes a, b, c (um) centred at the
/// origin to its surface along the direction (dx, dy, dz). Warns (IWARN 100, on `console`) when
/// the point is not inside or dz is 0, and returns the computed length unchanged.
float particlePath(float x, float y, float z, float dx, float dy, float dz, float a, float b,
                   float c, const LineSink& console = noLines);

/// One particle's share of the decays: where it sits, its size and how many decays to follow.
struct ParticleCall {
    float centreX = 0.0f;         // mm, in the source plane
    float centreY = 0.0f;         // mm
    float centreDepth = 0.0f;     // um below the source surface
    float particleRadius = 0.0f;  // um; an ellipsoid: only its sign counts
    float semiAxisA = 0.0f;       // um
    float semiAxisB = 0.0f;
    float semiAxisC = 0.0f;
    int decays = 0;  // decays to follow (a negative count follows none)
    float convexThickness =
        0.0f;  // um: the per-decay entry of the particle's last decay, handed to the cascade
};

/// The particle of the deck: its radius and semi-axes, at (particleX, particleY) on the surface.
ParticleCall deckParticle(const RunState& run);

/// Follows `call.decays` decays of one particle: decay point, direction, alpha line, hit test,
/// energy loss on the way, coincident radiation and the detector response. Reads the run's
/// records; draws from `stream`, adds its sums there and its counts to `tally`.
void decayLoop(const RunState& run, const ParticleCall& call, DecayStream& stream, Tally& tally);

/// What the size rule gives the next particle of a run spread over log-normal particles.
struct SizeRuleOutcome {
    bool outOfParticles = false;  // no radius left for it: the run stops (IERR 125)
    float radius = 0.0f;          // um
    int decays = 0;               // in proportion to its volume; none beyond the cut-off
    bool restricted = false;      // cut to the decays left of the run
    int asked = 0;                // the count before the cut
};

/// The size rule for particle `particleIndex` (from 1) when `decaysDone` of the run's
/// `decaysLeft` decays are done: it takes that entry of `randomradius` and carries decays in
/// proportion to its volume, none when it is larger than `cutoffRadius` (um), and no more than
/// are left.
SizeRuleOutcome sizeRule(const std::vector<float>& randomradius, float cutoffRadius,
                         int particleIndex, int decaysDone, int decaysLeft);
/// The message of a count cut to the decays left.
std::string restrictedDecaysLine(const SizeRuleOutcome& outcome);

/// The run's steps before the decays, after prepareMaterials: creates the spectrum and the line
/// tallies, draws the per-decay deviates, samples the particle sizes, gathers the switches, makes
/// the decay positions (all from the main stream run.rng) and sets the counters, the geometry and
/// the first elements.
void prepareDecays(RunState& run);

/// The particle at row `row` (from 0) of the position table, with one decay.
ParticleCall particleAtRow(const RunState& run, int row);
/// True when the decays are spread over log-normal particles that carry decays by their volume.
bool sizeRuleApplies(const RunState& run);
/// The per-decay entry of a call's last decay (`decaysDone` before it), which the cascade takes
/// as the local thickness of a convex source; 0 when there is none.
float lastDecayEntry(const SourceTables& source, int decaysDone, int decays);
/// Decays per mark of the particle loop's progress scale: 10000, or 100 when alphas are tracked
/// in the backing plate.
int progressMarkDecays(const RunState& run);
/// True when the particle loop draws its progress scale (not with log-normal sizes).
bool drawsProgressScale(const RunState& run);
/// The progress scale's start on the run's console: one dash per mark.
void startProgressScale(const RunState& run);
/// The marks the particle loop makes over the run's first `decaysDone` decays (one whenever the
/// decays still left are a multiple of the decays per mark).
int progressMarksAfter(const RunState& run, int decaysDone);

/// One step of the particle loop: the particle at row run.counters.decaysDone of the position
/// table, with the size rule when it applies (which may cut its decays, with a line on the
/// stream's console, or stop the run), followed through decayLoop; decaysDone moves on.
void runNextParticle(RunState& run, DecayStream& stream, Tally& tally);

/// The run's decays as one stream, after prepareMaterials: prepareDecays, then decayLoop once per
/// particle (with the progress scale) or once for the single particle, all drawing from the
/// main stream.
void runDecays(RunState& run);

// Decays on substreams of their own, with weights (RunOptions::commonRandomNumbers, the fit's
// simulations). Every decay draws from its own place in the stream, whatever the source's
// values make the decays before it draw, and within a decay each step (its place in the source,
// its point and direction, the line, each slab, the cascade, the response) starts at a fixed
// offset. What would change the number of decays (rejected points of a convex source, depths
// below the source's bottom, particle sizes and their cut-off) changes a weight instead.

/// The steps of a decay, each at its own offset in the decay's substream.
enum class DecayStep {
    source,
    point,
    line,
    backing,
    particle,
    sourceLayer,
    layers,
    deadLayer,
    cascade,
    response
};
/// Draws between the starts of two steps (a step that drew more would run into the next one).
constexpr int decayStepLog2 = 20;
/// Draws between the substreams of two decays: sixteen steps.
constexpr int decayStreamLog2 = 24;
/// Draws between the starts of two absorbing layers inside the layers' step (the first 1024
/// layers each start apart; further ones go on from where the layer before left the stream).
constexpr int layerStepLog2 = 10;
/// The substream of the run's decays: substream 1 of the stream as seeded (substream 0 draws
/// the per-decay deviates before them).
constexpr std::uint64_t ownStreamsSubstream = 1;

/// On a stream whose decays have substreams of their own, moves it to the start of `step` of
/// the current decay (of its `part`-th layer, for the layers); any other stream is left as it is.
void startDecayStep(DecayStream& stream, DecayStep step, std::size_t part = 0);

/// The standard normal quantile: x with P(Z <= x) = p (p strictly between 0 and 1).
double normalQuantile(double p);

/// Log-normal particle diameters from the deck's arithmetic mean and GSTD, and the share of them
/// below the cut-off.
struct DiameterDistribution {
    double logMedian = 0.0;    // ln um
    double logSigma = 0.0;     // ln GSTD
    double belowCutoff = 1.0;  // P(d <= cut-off diameter)
};
DiameterDistribution diameterDistribution(float meanDiameter, float gstd, float cutoffRadius);
/// The diameter (um) at `u` of the distribution cut off at its cut-off diameter: every diameter
/// lies below the cut-off, and it moves smoothly with the mean, the GSTD and the cut-off.
float cutDiameter(const DiameterDistribution& distribution, float u);

enum class DepthModel { uniform, exponential, convex };

/// The source of a run of weighted decays, worked out once from the deck.
struct WeightedSource {
    bool distributed = false;   // decays spread over the source disc; otherwise the deck's particle
    float sourceRadius = 0.0f;  // mm
    DepthModel depth = DepthModel::uniform;
    float thickness = 0.0f;     // um, the source layer
    float expFraction = 0.0f;   // exponential: the share of the decays that follows the profile
    float expHalfDepth = 1.0f;  // um
    float profileShare = 1.0f;  // exponential: the share of the profile above the source's bottom
    float convexCentralThickness = 0.0f, convexSideThickness = 0.0f;  // um
    float thicknessSigma = 0.0f;  // um, the local thickness's fluctuation
    float convexCeiling = 0.0f;   // um, 3 sigma above the thicker end
    bool lognormal = false;       // log-normal particles whose decays go with their volume
    DiameterDistribution diameters;
};
/// The run's weighted source; stops the run (IERR 125) when no particle lies below the cut-off.
WeightedSource weightedSource(const RunState& run);

/// A decay's weight as drawn (in proportion to its share of the source), and the decays of the
/// source it stands for (less than 1 for an exponential profile cut at the source's bottom).
struct DecayWeight {
    double drawn = 1.0;
    double decays = 1.0;
};
/// Places decay `index` (from 0) of the run in `call` (its centre, depth, particle size and
/// local thickness) from six numbers of `rng`, and returns its weight. The deck's single
/// particle draws nothing and weighs 1.
DecayWeight placeWeightedDecay(const WeightedSource& model, int index, RandomStream& rng,
                               ParticleCall& call);

/// Follows decays `first` .. `first + count - 1` of the run, each on its own substream of
/// `seeded` (the main stream as seeded), with its weight; adds the weights to stream.weightSums.
void followDecaysOnOwnStreams(const RunState& run, int first, int count, const RandomStream& seeded,
                              DecayStream& stream, Tally& tally);

/// The end of a run that keeps its deposits: the decays the histogram stands for (the decays
/// followed; for weighted decays the source's decays from run.deposits.weightSums, with the
/// weights scaled so that they add up to them).
void finishDeposits(RunState& run);
