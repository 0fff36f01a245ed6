// stopping.h: stopping powers (Ziegler, Biersack and Littmark), energy loss over a step and
// across a slab, and energy-loss straggling.
#pragma once

#include <array>
#include <span>

#include "run/run.h"

/// Fills parameters 1..9 (indices 0..8) from the block of `code` in stopping.dat; 10..12 are
/// left as they are. Returns false when no block of that code was found or read.
bool readStopping(int code, int massNumber, std::span<float> parameters);

/// Completes every material of the run and the detector element from stopping.dat
/// (coefficients, densities, mass fractions, effective Z). Stops the run when an element code
/// that needs coefficients has none.
void prepareMaterials(DeckMaterials& materials, DetectorParameters& detector);

/// Energy (keV) lost by an alpha of `energy` (keV) over `step` (um) in one element.
float atten(int z, int a, const std::array<float, 12>& parameters, float step, float energy);

/// Energy (keV) lost by an alpha of `energy` (keV) over `step` (um) in `material`.
float compoundAtten(const Material& material, float step, float energy);

/// FWHM (keV) of the energy-loss straggling over `thickness` (um) for an alpha of `energyMeV`.
float stragglingFwhm(float energyMeV, int z, int a, float density, float thickness);

/// The straggling deviate (keV) for `fwhm`: draws three uniforms into `scratch`, in order.
float stragglingDeviate(float fwhm, std::array<float, 3>& scratch);

/// Crosses a path of `path` um through `material` in steps of `step` um, adding the loss to
/// `deltaE` (the alpha started with `e0` keV). Returns false when the alpha is absorbed
/// (its energy reached cutoffEnergy before a step).
bool crossMaterial(const Material& material, float path, float step, float e0, float& deltaE);

/// The same through one element (the detector's dead layer), with atten.
bool crossElement(int z, int a, const std::array<float, 12>& parameters, float path, float step, float e0,
                  float& deltaE);
