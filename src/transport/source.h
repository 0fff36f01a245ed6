// source.h: the source model (per-decay deviates, particle sizes, decay positions), the detector
// response and the decay loop that follows every alpha particle to the detector.
#pragma once

#include <array>
#include <filesystem>
#include <span>

#include "library/library.h"
#include "run/run.h"
#include "run/run_state.h"
#include "transport/transport.h"

// positions.cpp

/// Creates randomthick (and randomradius when `lognormalSizes` is 'y' or 'Y'), discards one
/// uniform number and fills them with Box-Muller standard normal deviates, two uniforms per decay.
void drawDecayDeviates(int totalDecays, char lognormalSizes, DecayArrays& arrays);

/// Fills arrays.coords (which must hold max(totalDecays, 0) rows) with the decay positions:
/// x, y (mm) uniform over the disc of `sourceRadius` (mm), and the depth (um) by the exponential,
/// convex or uniform model. The exponential model lowers `totalDecays` by the decays deeper than
/// the source; the convex model stores each row's local thickness (um) in arrays.randomthick.
void position(float sourceRadius, int& totalDecays, float expFraction, float expHalfDepth,
              float convexSideThickness, float convexCentralThickness, const Material& source,
              const Switches& switches, DecayArrays& arrays);

// particle_sizes.cpp

/// Turns the normal deviates of arrays.randomradius into log-normal particle radii (um, rounded
/// to 0.01), stores the diameters' arithmetic std in arrays.stdDiameter, writes the diameter
/// histogram to `histogramFile` (borrowing arrays.energysp, left zeroed) and prints the four
/// "Lognorm" lines. `totalDecays` entries are used.
void sampleParticleSizes(float meanDiameter, float gstd, int totalDecays, DecayArrays& arrays,
                         const std::filesystem::path& histogramFile);
/// The run's step: the same, writing lognorm.dat in the working directory.
void sampleParticleSizes(const RunParameters& params, DecayArrays& arrays);

// detector_response.cpp

/// Number of channels of the spectrum for a detector of `detFwhm` (keV), channels of `binWidth`
/// (keV) and the highest alpha energy `alphaEnergy` (keV); never negative.
int spectrumChannels(float detFwhm, float binWidth, float alphaEnergy);
/// The most channels a spectrum may have (40 MB of counts); more stops the run with a message.
constexpr int maxSpectrumChannels = 10000000;
/// Creates arrays.energysp with spectrumChannels(...) zeroed channels.
void createSpectrum(float detFwhm, float binWidth, float alphaEnergy, DecayArrays& arrays);

/// The energy (keV) after the detector's exponential low-energy tail: with probability
/// `totalFraction` one of the three slopes (reciprocal widths, 1/keV) shifts it down, chosen with
/// the weights slowFraction : 1 : slowestFraction. Draws one uniform, and four more into `scratch`
/// when the event falls into the tail.
float detectorTail(float energy, float lambda1, float lambda2, float lambda3, float slowFraction,
                   float slowestFraction, float totalFraction, std::array<float, 4>& scratch);

/// Adds the coincident energy E0 - lineEnergy (keV) to the line's coincidence histogram of bins of
/// `binWidth` (keV) when it exceeds 0.0001 keV and falls inside the histogram.
void binCoincidentEnergy(LibraryLine& line, float e0, float binWidth);

/// The end of a decay that reached the sensitive volume: when `cascadeLine` is given, histograms
/// its coincident energy; then applies the tail and the Gaussian resolution to the deposit
/// e0 - deltaE (keV) and counts the channel in arrays.energysp, or in totallyAbsorbed when it
/// falls below channel 1.
void recordDecay(const DetectorParameters& detector, const DecayGeometry& geometry,
                 LibraryLine* cascadeLine, float e0, float deltaE, DecayArrays& arrays,
                 DecayCounters& counters);

// decay_loop.cpp

/// Whether an alpha leaving (px, py) (mm, source plane) along (dx, dy, cosTheta) meets the
/// detector disc of squared radius `detRadiusSquared` (mm2) at `height` (mm) above its start.
bool reachesDetector(float px, float py, float dx, float dy, float cosTheta, float height, float detRadiusSquared);

/// Path length (um) from (x, y, z) inside the ellipsoid of semi-axes a, b, c (um) centred at the
/// origin to its surface along the direction (dx, dy, dz). Warns (IWARN 100) when the point is not
/// inside or dz is 0, and returns the computed length unchanged.
float particlePath(float x, float y, float z, float dx, float dy, float dz, float a, float b, float c);

/// Simulates the decays of one particle (counters.decaysThisCall, or one particle's share under the
/// log-normal size rule) and updates the sums, counters, line counters, spectrum and histograms.
void decayLoop(RunSums& sums, const DecayGeometry& geometry, DecayCounters& counters,
               const FirstElements& firstElements, const DetectorParameters& detector,
               NuclideLibrary& library, const PhotoelectricTable& photo, int& backscatterCount,
               const RunParameters& params, const Switches& switches, const DeckMaterials& materials,
               DecayArrays& arrays, CascadeState& cascade);

/// The run's decays, after prepareMaterials: creates the spectrum and the per-decay arrays, samples
/// the particle sizes, gathers the switches, makes the decay positions and drives decayLoop once
/// per particle (with the progress scale) or once for the single particle.
void runDecays(RunState& run);
