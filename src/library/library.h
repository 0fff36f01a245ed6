// library.h: the nuclide library (decay lines, run counters, coincidence histograms), the
// photoelectric table, and the transports of the coincident electrons and photons.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "run/run.h"

/// One decay line: a transition between two levels that emits an alpha, a gamma or an electron.
struct LibraryLine {
    int initialState = 0;
    int finalState = 0;       // level 1 is the ground state
    char lineType = ' ';      // 'a' alpha, 'g' gamma, 'e' conversion electron
    float lineEnergy = 0.0f;  // keV
    float lineYield = 0.0f;
    float xRayEnergy = 0.0f;   // keV, 'e' lines
    float augerEnergy = 0.0f;  // keV, 'e' lines
    float fluorYield = 0.0f;   // 'e' lines
    int escapedElectrons = 0;
    int emissions = 0;
    int photonHits = 0;
    int electronHits = 0;
    int xRayHits = 0;
    int coincidentDecays = 0;
    std::vector<int> coincidenceSpectrum;  // 'a' lines: bins from 0, width binWidth
};

/// The decay data of the run's nuclide. `lines[0]` is line 1 of the file.
struct NuclideLibrary {
    std::string nuclideName = std::string(nuclideNameLength, ' ');
    int numberOfLines = 0;
    std::vector<LibraryLine> lines;
};

/// Photoelectric mass attenuation of the detector element: rows of (energy MeV, mu/rho cm2/g).
struct PhotoelectricTable {
    std::vector<std::array<float, 2>> rows;
    int rowCount = 0;
    bool tabulated = false;
};

/// Mutable state of the coincidence transports for one stream of decays.
struct CascadeState {
    std::array<int, 20> angleSlotsSource{};   // electrons leaving the source towards the detector
    std::array<int, 20> angleSlotsBacking{};  // electrons coming back out of the backing plate
    std::FILE* tracking = nullptr;            // tracking.dat while it is open
    float screeningEta = 0.0f;                // electron screening parameter, kept between calls
};

/// Turns the direction (w, projection (sinPhi, cosPhi)) by a polar angle of cosine `c` and an
/// azimuth `psi` (rad), in place. Shared by the electron, photon and backing-plate transports.
/// Along the axis (|w| = 1 before or after) the projection is undefined; it is then taken as
/// (sin psi, cos psi), so no NaN can appear.
void rotateDirection(float& w, float c, float psi, float& sinPhi, float& cosPhi);
