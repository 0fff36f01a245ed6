// stopping.h: stopping powers (Ziegler, Biersack and Littmark), energy loss over a step and
// across a slab, and energy-loss straggling.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <span>

#include "common/console.h"
#include "common/random.h"
#include "common/run_parameters.h"

/// Squared effective charge fraction of a helium ion (Ziegler, Biersack and Littmark) at
/// b = ln(energy per nucleon in keV), with chargeFactor = 0.007 + 0.00005 Z2. Neither b nor the
/// result is clamped. Inline: it sits in the innermost energy-loss step.
inline float heliumChargeSquared(float b, float chargeFactor)
{
    const float b2 = b * b;
    const float b3 = b2 * b;
    const float b4 = b3 * b;
    const float b5 = b4 * b;
    const float d = 7.6f - b;
    const float c = 1.0f + chargeFactor * std::exp(-(d * d));
    const float pExponent =
        0.2865f + 0.1266f * b - 0.001429f * b2 + 0.02402f * b3 - 0.01135f * b4 + 0.001475f * b5;
    return 1.0f - c * c * std::exp(-pExponent);
}

/// Fills parameters 1..9 (indices 0..8) from the block of `code` in stopping.dat; 10..12 are
/// left as they are. Returns false when no block of that code was found or read.
bool readStopping(int code, int massNumber, std::span<float> parameters, const LineSink& console);

/// readStopping on a named file (prepareMaterials passes the located stopping.dat; tests and
/// benchmarks their own). Writes the IERR 140 / 141 lines to `console`; stops the run with
/// IERR 102 when `parameters` does not hold 12 values. `massNumber` is not used.
bool readStoppingFile(const std::filesystem::path& file, int code, int massNumber,
                      std::span<float> parameters, const LineSink& console);

/// Completes every material of the run and the detector element from stopping.dat
/// (coefficients, densities, mass fractions, effective Z). Stops the run when an element code
/// that needs coefficients has none. The lines of the reader (and which stopping.dat is used
/// when the working directory has none) go to `console`.
void prepareMaterials(DeckMaterials& materials, DetectorParameters& detector,
                      const LineSink& console);

/// prepareMaterials reading the coefficients from `stoppingFile`.
void prepareMaterials(DeckMaterials& materials, DetectorParameters& detector,
                      const std::filesystem::path& stoppingFile, const LineSink& console);

/// True for the codes whose energy loss uses coefficients from stopping.dat: elements 1 to 999
/// and the material codes -1 to -4. Any other code loses no energy and needs no block.
bool needsStoppingCoefficients(int z);

/// The element-only terms of the stopping formula for code `z` and mass number `a`.
StoppingTerms stoppingTerms(int z, int a);

/// Works out and caches the stopping terms of every element of `material` (prepareMaterials
/// does this for the run's materials; a material built by hand works without it, only slower).
void cacheStoppingTerms(Material& material);

/// Energy (keV) lost by an alpha of `energy` (keV) over `step` (um) in one element.
/// Below 1 keV: the IERR 100 line to `console` and 0. A guard: the transport never asks below
/// the cut-off energy, so its callers give no sink.
float atten(int z, int a, const std::array<float, 12>& parameters, float step, float energy,
            const LineSink& console = noLines);

/// Energy (keV) lost by an alpha of `energy` (keV) over `step` (um) in `material` (mass
/// fractions, after prepareMaterials). Allocates nothing; below 1 keV: IERR 100 and 0 (as atten).
float compoundAtten(const Material& material, float step, float energy,
                    const LineSink& console = noLines);

/// FWHM (keV) of the energy-loss straggling over `thickness` (um) for an alpha of `energyMeV`.
float stragglingFwhm(float energyMeV, int z, int a, float density, float thickness);

/// The straggling deviate (keV) for `fwhm`: draws three uniforms of `rng` into `scratch`, in order.
float stragglingDeviate(float fwhm, std::array<float, 3>& scratch, RandomStream& rng);

// Crossing a slab. The alpha started with `e0` keV and has lost `deltaE` keV so far; the path is
// walked in whole steps of `step` um, then one step of the remainder. Before each whole step an
// energy of cutoffEnergy or less means the alpha is absorbed: the crossing ends and the function
// returns false (deltaE holds the loss up to there). The remainder step is taken only when the
// energy is still above cutoffEnergy and the remainder is positive.
//
// What stays with the caller (the decay loop): the integration step of the deck multiplied by
// 1000 for an absorbing layer whose density is below 0.01 g/cm3 (and restored afterwards), and
// the straggling deviate, drawn where the loop draws it and subtracted from deltaE after the
// crossing.

/// Crosses `path` um of `material` in truncate(path / step) whole steps.
bool crossMaterial(const Material& material, float path, float step, float e0, float& deltaE);

/// The same with the number of whole steps given: the decay loop counts the steps through a
/// layer as truncate(thickness / (cos theta * step)) while the path is thickness / cos theta.
bool crossMaterial(const Material& material, std::int64_t steps, float path, float step, float e0,
                   float& deltaE);

/// The same through one element (the detector's dead layer), with atten.
bool crossElement(int z, int a, const std::array<float, 12>& parameters, float path, float step,
                  float e0, float& deltaE);

/// crossElement with the number of whole steps given (see crossMaterial).
bool crossElement(int z, int a, const std::array<float, 12>& parameters, std::int64_t steps,
                  float path, float step, float e0, float& deltaE);
