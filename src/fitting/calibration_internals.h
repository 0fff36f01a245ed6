// calibration_internals.h: what the files of the calibration search share (src/fitting only):
// the place of a peak's high-energy side, and the peaks that alpha lines make.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "fitting/calibration_search.h"

namespace calibrationInternals {

// Peaks in counts (peak_search.cpp).

/// The largest value of `s` in channels [from, to].
std::size_t largestIn(const std::vector<double>& s, std::size_t from, std::size_t to);
/// Where the Gaussian of the high-energy side of the peak at channel `m` of `s` is centred, for
/// peaks of width `sigma`; its maximum when it has no side to fit.
double highSideCentre(const std::vector<double>& s, std::size_t m, double sigma);

// The peaks of alpha lines (expected_peaks.cpp).

/// Lines of one nuclide that one peak holds.
struct LineGroup {
    std::string nuclide;
    AlphaLine strongest;  // the line the peak is taken as, at its energy as the library gives it
    // The group's lines: their energies less the energy lost before the detector, their yields
    // as shares of the nuclide's alpha decays.
    std::vector<AlphaLine> lines;
    double share = 0.0;     // of the nuclide's alpha decays
    double position = 0.0;  // keV: where the Gaussian of the peak's high-energy side is centred
    bool main = false;      // the nuclide's largest group
};

/// Groups whose peaks overlap (lines of several nuclides within the resolution): one peak,
/// between the lowest and the highest of their places, where the lines' yields times the
/// nuclides' amounts put it.
struct Blend {
    std::vector<LineGroup> groups;
    double low = 0.0, high = 0.0;  // keV
    double place = 0.0;            // keV
    bool amountsKnown = false;     // the nuclides' amounts placed it, else it is the middle
};

/// Amount of each nuclide (decays seen, in any unit common to all); a nuclide not named has none
/// known.
using Amounts = std::map<std::string, double>;

/// The lines of each nuclide worth a peak: at least 2 % of its alpha decays, their yields as
/// shares, by energy; their energies as the library gives them.
std::map<std::string, std::vector<AlphaLine>>
strongLines(const std::map<std::string, std::vector<AlphaLine>>& byNuclide);
/// Sets the range and the place of each blend from its groups (see expected_peaks.cpp).
void placeBlends(std::vector<Blend>& blends, double sigma, const Amounts& amounts);
/// The peaks the nuclides' lines (strongLines) make at resolution `sigma` (keV), each nuclide's
/// lines lowered by its shift: each nuclide's lines closer than 4 sigma in one group, then groups
/// of different nuclides closer than 3 sigma in one blend, placed by placeBlends.
std::vector<Blend> expectedPeaks(const std::map<std::string, std::vector<AlphaLine>>& strong,
                                 double sigma, const std::map<std::string, double>& shifts,
                                 const Amounts& amounts);

}  // namespace calibrationInternals
