// transport.h: the records of the decay loop (sums, counters, geometry) and the per-decay arrays.
#pragma once

#include <array>
#include <vector>

#include "run/run.h"

constexpr float cutoffEnergy = 10.0f;  // keV; at or below it the alpha counts as absorbed

/// Sums over the decays of the run (um).
struct RunSums {
    float sumX = 0.0f;
    float sumY = 0.0f;
    float sumZ = 0.0f;
    float sumR = 0.0f;
    float sumParticlePath = 0.0f;
    // With emission into the cone only: sum over hits of the cone's share of the full sphere,
    // (1 - cos thetaMax) / 2, so that this sum over the decays is the detection efficiency.
    // Double, like a counter: a float sum of millions of such weights would stop growing.
    double sumConeWeight = 0.0;
};

/// The geometry one call of the decay loop works with.
struct DecayGeometry {
    float particleRadius = 0.0f;  // um
    float cutoffRadius = 0.0f;    // um
    float semiAxisA = 0.0f;       // um
    float semiAxisB = 0.0f;
    float semiAxisC = 0.0f;
    float centreX = 0.0f;          // mm
    float centreY = 0.0f;          // mm
    float centreDepth = 0.0f;      // um
    float sdd = 0.0f;              // mm
    float detRadiusSquared = 0.0f; // mm2
    float integrationStep = 0.0f;  // um
    float binWidth = 0.0f;         // keV
    float detFwhm = 0.0f;          // keV
};

/// Counters of the decay loop, and copies of the deck switches it hands on.
struct DecayCounters {
    int decaysThisCall = 1;
    int decaysDone = 0;
    int decaysLeft = 0;
    int ellipsoidDecays = 0;
    int detectorHits = 0;
    int totallyAbsorbed = 0;
    int parallelBeam = 0;
    int fullTracking = 0;
    int screeningModel = 0;
    int deadLayerLinear = 0;
    int alphaTracking = 0;
};

/// z and a of the first element of the particle, source, detector and backing materials.
struct FirstElements {
    int particleZ = 0, particleA = 0;
    int sourceZ = 0, sourceA = 0;
    int detectorZ = 0, detectorA = 0;
    int backingZ = 0, backingA = 0;
};

/// Arrays the run creates with sizes known from the deck.
struct DecayArrays {
    std::vector<int> energysp;                  // the spectrum, channel 1 at index 0
    std::vector<std::array<float, 3>> coords;   // x, y (mm), depth (um); row 1 at index 0
    bool coordsCreated = false;
    std::vector<float> randomthick;             // one deviate (or convex thickness) per decay
    std::vector<float> randomradius;            // one particle radius per decay
    bool randomthickCreated = false;
    bool randomradiusCreated = false;
    std::array<float, 5> rnumbers{};            // scratch uniforms of one decay
    std::array<float, 3> gaussScratch{};        // scratch uniforms of one straggling deviate
    std::array<float, 4> responseScratch{};     // scratch uniforms of the detector response
    std::array<float, 2> backingScratch{};      // scratch uniforms of the backing-plate transport
    int particleIndex = 1;                      // next entry of randomradius (from 1)
    float stdDiameter = 0.0f;                   // um, arithmetic std of the diameters
};
