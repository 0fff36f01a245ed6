// fit_internals.h: what the files of a fit share (src/fitting only): the transports and their
// cache, the shapes at some values, the linear part, the minimiser, the curvature, the auto decays
// and refits, and the result's rows.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <nlopt.hpp>
#include <numeric>
#include <string>
#include <vector>

#include "fitting/amplitudes.h"
#include "fitting/covariance.h"
#include "fitting/fit.h"

namespace fitInternals {

constexpr double notKnown = std::numeric_limits<double>::quiet_NaN();

inline double sum(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

// The transports and their cache (fit_transports.cpp).

/// Unweighted hits of the same precision per unit of weight.
double hitsPerWeight(const Deposits& deposits);
/// The transports of every nuclide at `values`, run again only when a value they depend on has
/// changed. The reference holds until the next call.
const std::vector<Deposits>& depositsAt(FitState& state, const std::vector<double>& values,
                                        std::uint32_t seed);

// The simulation in the window (fit_window.cpp).

/// The response at `values`: the detector file's, with the fitted response values.
ResponseParameters responseAt(const FitConfig& config, const Deposits& deposits,
                              const std::vector<double>& values);

/// What the simulation gives at some values: each nuclide's expected counts in the window's
/// channels (unscaled, for its decays), and the channels' widths at the corrected energies.
struct Shapes {
    std::vector<std::vector<double>> templates;
    std::vector<double> decays;  // of the source, per nuclide
    std::vector<double> widths;  // keV
};

Shapes shapesAt(FitState& state, const std::vector<double>& values, std::uint32_t seed);

// The linear part: ties and columns (linear_part.cpp).

/// How the nuclides' amplitudes follow from the free ones: nuclide k's is the amplitude of
/// column[k] times its activity ratio to nuclide base[k] (itself when free), converted from
/// activities to amplitudes by their decays.
struct Ties {
    std::vector<std::size_t> column, base;
    std::vector<double> ratio;
    std::size_t free = 0;  // columns of nuclides
    std::optional<std::size_t> tracer;
};

Ties tiesOf(const FitConfig& c);
/// The columns of the linear part: one per free nuclide, then the flat background.
std::vector<std::vector<double>> columnsOf(const FitState& state, const Shapes& s);
/// Each nuclide's amplitude from the free amplitudes.
std::vector<double> nuclideAmplitudes(const FitState& state, const Shapes& s,
                                      const std::vector<double>& free);

/// One evaluation: the shapes, and the amplitudes that explain the measured counts best with them.
struct Evaluation {
    Shapes shapes;
    ProfiledAmplitudes amplitudes;
};

Evaluation evaluate(FitState& state, const std::vector<double>& values, std::uint32_t seed);
/// The deviance at `values` with the amplitudes that minimise it.
double profiledDeviance(FitState& state, const std::vector<double>& values, std::uint32_t seed);

// The minimiser (minimiser.cpp).

/// The values of unit parameters `x` (0 at each parameter's min, 1 at its max).
std::vector<double> fromUnit(const FitConfig& c, const std::vector<double>& x);

struct Minimum {
    std::vector<double> x;  // in units of each parameter's range, from its min
    double deviance = 0.0;
    nlopt::result result = nlopt::FAILURE;
};

Minimum minimise(FitState& state, std::vector<double> x, std::uint32_t seed,
                 const std::string& stage);
std::string stopReason(nlopt::result result, int cap);

// The curvature and the derived values' sigmas (curvature.cpp).

/// The shapes near the minimum by unit parameters, each point simulated once, and the
/// unprofiled deviance there: the amplitudes held where the fit put them.
struct Surface {
    FitState& state;
    std::uint32_t seed;
    std::map<std::vector<double>, Shapes> points;

    const Shapes& at(std::vector<double> x)
    {
        for (double& v : x) v = std::clamp(v, 0.0, 1.0);
        auto found = points.find(x);
        if (found == points.end())
            found = points.emplace(x, shapesAt(state, fromUnit(state.config, x), seed)).first;
        return found->second;
    }
    std::vector<std::vector<double>> columns(const std::vector<double>& x)
    {
        return columnsOf(state, at(x));
    }
    double deviance(const std::vector<double>& x, const std::vector<double>& a)
    {
        return poissonDeviance(state.window.counts, linearExpectation(columns(x), a));
    }
};

/// Covariance of the unit parameters and the free amplitudes from the curvature of the
/// (unprofiled) deviance (sigma, covariance and correlation: unit parameters, then the
/// amplitudes), and the stencil that measured it.
struct Curvature : CurvatureCovariance {
    std::vector<double> centre, steps;  // of the stencil, in unit parameters
};

Curvature curvature(Surface& surface, const std::vector<double>& x0, const std::vector<double>& a);
/// Each nuclide's counts in the window, each nuclide's activity, the recovery and the
/// background, as one list (NaN where not had).
std::vector<double> derivedAt(const FitState& state, const Shapes& s,
                              const std::vector<double>& free);
std::vector<double> derivedSigmas(Surface& surface, const Curvature& k,
                                  const std::vector<double>& a);

// The auto decays and the refits with other seeds (refits.cpp).

void chooseDecays(FitState& state, const std::vector<double>& start, FitResult& result);
std::vector<double> refitWithOtherSeeds(FitState& state, const std::vector<double>& x,
                                        const std::vector<double>& derived, FitResult& result);

// The result's rows (fit_results.cpp).

GoodnessOfFit goodnessAt(FitState& state, const std::vector<double>& best,
                         const std::vector<double>& amplitudes, const FitResult& result,
                         int fitted);
void parameterResults(const FitConfig& c, const std::vector<double>& x, const Curvature& k,
                      FitResult& result);
void correlationResults(const FitConfig& c, const Curvature& k, FitResult& result);
void nuclideResults(const FitState& state, const Evaluation& e, const std::vector<double>& derived,
                    const std::vector<double>& stat, const std::vector<double>& mc,
                    FitResult& result);

}  // namespace fitInternals
