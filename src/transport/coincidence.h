// coincidence.h: the radiation emitted in coincidence with an alpha particle -- the photoelectric
// data of the detector element, the photon cross sections, the electron and photon transports
// and the de-excitation cascade of one decay.
#pragma once

#include "common/decay.h"
#include "common/decay_data.h"
#include "common/fields.h"
#include "common/random.h"
#include "common/run_parameters.h"
#include "common/tally.h"

/// One element as a medium for the electron and photon transports.
struct Medium {
    int z = 0;             // atomic number
    int a = 0;             // mass number, used as the atomic mass in g/mol
    float density = 0.0f;  // g/cm3
};

/// A direction: cosine to the axis that points from the source towards the detector, and the
/// unit vector (cosPhi, sinPhi) of its projection on the source plane.
struct Direction {
    float w = 1.0f;
    float sinPhi = 0.0f;
    float cosPhi = 1.0f;
};

/// The switches of one electron transport.
struct ElectronSettings {
    int parallelBeam = 0;     // 1: the electron enters along the axis (w = 1)
    int tracking = 0;         // 1: one path line per flight to tracking.dat
    int screeningModel = 0;   // 1, 2 or 3; any other number keeps the last screening parameter
    int deadLayerLinear = 0;  // 1: the dead layer collects a share growing linearly with depth
};

/// What one electron transport through a layer reports.
struct ElectronOutcome {
    float lost = 0.0f;     // keV lost in the layer (all of it when the electron stopped)
    float deposit = 0.0f;  // keV counted as deposited beyond the dead layer
};

/// Linear attenuation coefficients of the detector medium at one photon energy (1/cm).
struct PhotonCoefficients {
    float photoelectric = 0.0f;
    float compton = 0.0f;
};

/// Straight-line value at `x` through (x0, y0) and (x1, y1). Warns (IWARN 101, on `console`)
/// when x0 and x1 are closer than 1e-10 and computes all the same.
float interpolateLinear(float x0, float x1, float y0, float y1, float x,
                        const LineSink& console = noLines);

/// Photoelectric and Klein-Nishina coefficients (1/cm) of `medium` at `energy` (keV): tabulated
/// photoelectric data when `table.tabulated`, else the analytical model. A photon energy outside
/// the table ends the run (IERR 101, after a line with Z and the energy on `console`).
PhotonCoefficients photonCrossSections(float energy, const Medium& medium,
                                       const PhotoelectricTable& table,
                                       const LineSink& console = noLines);

/// Turns the direction (w, projection (sinPhi, cosPhi)) by a polar angle of cosine `c` and an
/// azimuth `psi` (rad), in place. Shared by the electron, photon and backing-plate transports.
/// Along the axis (|w| = 1 before or after) the projection is undefined; it is then taken as
/// (sin psi, cos psi), so no NaN can appear.
void rotateDirection(float& w, float c, float psi, float& sinPhi, float& cosPhi);

// Transports.

/// Follows one electron of `energy` (keV) through a plane layer of `medium`, `thickness` um thick,
/// starting at height `startHeight` (um) moving along `direction` (updated in place to the
/// direction on leaving). `deadLayer` (um) is the insensitive front of a detector (0 elsewhere).
/// Draws from `stream`, keeps the screening parameter there between calls and writes path
/// lines to its tracking sink.
ElectronOutcome transportElectron(const Medium& medium, float energy, float thickness,
                                  float startHeight, float deadLayer, Direction& direction,
                                  const ElectronSettings& settings, DecayStream& stream);

/// Follows one photon of `energy` (keV) entering the detector slab (`medium`, `thickness` and
/// `deadLayer` in um) at `startHeight` along `direction` (not changed) and returns the energy it
/// deposits (keV). Photoelectrons are followed with `settings` (tracking is never asked for).
float transportPhoton(const Medium& medium, float energy, float thickness, float deadLayer,
                      const Direction& direction, const ElectronSettings& settings,
                      const PhotoelectricTable& table, float startHeight, DecayStream& stream);

/// Cosine of a Compton scattering angle drawn from the Klein-Nishina distribution at
/// k = E / (electron rest energy); draws two numbers per trial and one for the acceptance.
float sampleComptonCosine(float k, RandomStream& rng);

// The de-excitation cascade.

/// The set-up the cascade works in, fixed for the run.
struct CoincidenceSetup {
    Medium source;                 // first element of the source material, its density
    float sourceThickness = 0.0f;  // um
    char expDepth = 'n';
    char convexSource = 'n';
    char backingPlate = 'n';
    Medium backing;                  // first element of the backing material, its density
    float backingThickness = 0.0f;   // um
    Medium detector;                 // detector element and density
    float detectorThickness = 0.0f;  // um, sensitive volume
    float deadLayer = 0.0f;          // um
    float sdd = 0.0f;                // mm, source-detector distance
    float detRadiusSquared = 0.0f;   // mm2
    int parallelBeam = 0;
    int screeningModel = 0;
    int deadLayerLinear = 0;
};

/// Where the emitter of one decay sits, as the decay loop holds it.
struct Emitter {
    float x = 0.0f;                // mm, in the source plane
    float y = 0.0f;                // mm
    float depth = 0.0f;            // um below the source surface
    float convexThickness = 0.0f;  // um, local thickness of a convex source at this decay
};

/// The cascade set-up from the run's records (deck, prepared materials, detector, switches).
CoincidenceSetup makeCoincidenceSetup(const RunParameters& params, const DeckMaterials& materials,
                                      const DetectorParameters& detector, const Switches& switches);

/// Follows the de-excitation cascade that starts at the final level of alpha line `alphaLine`
/// (0-based): emits its gamma photons, conversion electrons, X-rays and Auger electrons, follows
/// the electrons through source and backing and every particle that reaches the detector into it,
/// and adds what they deposit there to `deposit` (keV). Counts the line counters and the angular
/// slots in `tally`; draws from `stream`. `tracking` is the decay loop's current tracking request.
void emitCoincidentRadiation(const NuclideLibrary& library, int alphaLine, float& deposit,
                             const Emitter& emitter, const CoincidenceSetup& setup, int tracking,
                             const PhotoelectricTable& photo, DecayStream& stream, Tally& tally);
