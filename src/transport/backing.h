// backing.h: condensed-history transport of an alpha particle in the backing plate.
#pragma once

#include <array>

#include "common/random.h"

/// Quantities of the plate fixed for one transport (the plate is one element).
struct BackingPlate {
    float density = 0.0f;          // g/cm3 (parameters entry 9)
    float thickness = 0.0f;        // um (parameters entry 12)
    float massNumber = 0.0f;       // A as a real
    float massRatio = 0.0f;        // 4 / A, alpha to plate atom
    float minimumStep = 0.0f;      // dmin, um: mean distance between atoms
    float radiationLength = 0.0f;  // X0, um
    float collisionFactor = 0.0f;  // K of the free path
    float chargeFactor = 0.0f;     // 0.007 + 0.00005 Z
    float z23 = 0.0f;              // Z^(2/3)
};

/// What a flight starting with a given energy needs.
struct FlightParameters {
    float screening = 0.0f;  // eta, screening parameter of the Rutherford cross section
    float freePath = 0.0f;   // um, mean free path for scattering by more than 1 degree (CM)
};

/// The plate's fixed quantities from its element (z, a) and its parameters (density in entry 9,
/// thickness in entry 12).
BackingPlate backingPlate(int z, int a, const std::array<float, 12>& parameters);

/// Screening parameter and mean free path for an alpha of `energy` keV in `plate`.
FlightParameters flightParameters(const BackingPlate& plate, float energy);

/// Centre-of-mass cosine of a single collision for the uniform `u` and screening `eta`: sampled
/// from the screened Rutherford cross section restricted to angles beyond 1 degree, so u = 0
/// gives cos 1 degree and u = 1 gives -1.
float collisionCosine(float u, float eta);

/// Laboratory cosine of a deflection whose centre-of-mass cosine is `cmCosine`, for the mass
/// ratio `massRatio` of alpha to target atom. Deflections beyond 90 degrees keep their sign.
float laboratoryCosine(float cmCosine, float massRatio);

/// True when the plate element can be followed: an element (z from 1 to 999) with a positive
/// mass number and density (entry 9). backingTransport lets any other plate take no part.
bool backingTrackable(int z, int a, const std::array<float, 12>& parameters);

/// Follows an alpha into the backing plate until it leaves through the surface or the far side,
/// or its energy falls below `energyLimit` (keV).
/// `energy`: in, the alpha's energy (keV); out, the energy it lost in the plate (all of it when
/// it was stopped). `w`: cosine to the inward normal (positive = deeper), updated with the
/// azimuth (`sinAzimuth`, `cosAzimuth`) by every deflection. `z`, `a`, `parameters`: the first
/// element of the backing material as prepareMaterials left it. `scratch` holds the two uniforms
/// of the multiple-scattering deviate. Draws from `rng`; allocates nothing.
void backingTransport(float& energy, float& w, float& sinAzimuth, float& cosAzimuth, int z, int a,
                      const std::array<float, 12>& parameters, float energyLimit,
                      std::array<float, 2>& scratch, RandomStream& rng);
