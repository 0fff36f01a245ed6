// decay_data.h: the decay data of the run's nuclide and the photoelectric table of the detector
// element; both are read before the decays and only read while they run.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "common/run_parameters.h"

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

    bool operator==(const LibraryLine&) const = default;
};

/// The decay data of the run's nuclide. `lines[0]` is line 1 of the file.
struct NuclideLibrary {
    std::string nuclideName = std::string(nuclideNameLength, ' ');
    int numberOfLines = 0;
    std::vector<LibraryLine> lines;
    // Bins of each alpha line's histogram of coincident energy (width binWidth, from 0): room
    // for twice the highest energy of the other lines. Set by the post-processing.
    int coincidenceBins = 0;

    bool operator==(const NuclideLibrary&) const = default;
};

/// Photoelectric mass attenuation of the detector element: rows of (energy MeV, mu/rho cm2/g).
struct PhotoelectricTable {
    std::vector<std::array<float, 2>> rows;
    int rowCount = 0;
    bool tabulated = false;

    bool operator==(const PhotoelectricTable&) const = default;
};
