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
    AlphaLine strongest;    // the line the peak is taken as
    double share = 0.0;     // of the nuclide's alpha decays
    double position = 0.0;  // keV: where the Gaussian of the peak's high-energy side is centred
    bool main = false;      // the nuclide's largest group
};

/// Groups whose peaks overlap (lines of several nuclides within the resolution): one peak,
/// somewhere between the lowest and the highest of their places.
struct Blend {
    std::vector<LineGroup> groups;
    double low = 0.0, high = 0.0;  // keV
};

/// The peaks the nuclides' lines make at resolution `sigma` (keV): each nuclide's lines closer
/// than 3 sigma in one group, then groups of different nuclides closer than that in one blend.
std::vector<Blend> expectedPeaks(const std::map<std::string, std::vector<AlphaLine>>& byNuclide,
                                 double sigma);

}  // namespace calibrationInternals
