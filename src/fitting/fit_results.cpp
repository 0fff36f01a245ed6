// fit_results.cpp: what a fit reports at its best values: the goodness of fit, the parameters'
// rows, the correlations and the nuclides' rows.
#include <cmath>

#include "fitting/fit_internals.h"

namespace fitInternals {

/// The deviance a correct model gives at the best values, with the templates' noise through
/// the response: the variance of each deposit bin is the sum of its hits' squared weights, each
/// nuclide's times its amplitude squared (their transports are independent samples of their
/// own lines).
GoodnessOfFit goodnessAt(FitState& state, const std::vector<double>& best,
                         const std::vector<double>& amplitudes, const FitResult& result, int fitted)
{
    const std::vector<Deposits>& deposits = depositsAt(state, best, state.config.seed);
    std::vector<double> variance;
    for (std::size_t k = 0; k < deposits.size(); ++k) {
        const std::vector<double>& squares = deposits[k].countsSquared;
        if (variance.size() < squares.size()) variance.resize(squares.size(), 0.0);
        const double a2 = amplitudes[k] * amplitudes[k];
        for (std::size_t i = 0; i < squares.size(); ++i) variance[i] += a2 * squares[i];
    }
    std::vector<double> pairWeights;
    for (double mu : result.expected) pairWeights.push_back(mu > 0.0 ? 1.0 / mu : 0.0);
    const MeasuredWindow window = correctedWindow(state, best);
    const ResponseVariances v = responseVariances(variance, deposits.front().binWidth,
                                                  responseAt(state.config, deposits.front(), best),
                                                  window.low, window.high, pairWeights);
    const TemplateNoise noise{v.channels, v.window, v.pairs};
    return goodnessOfFit(result.deviance, result.expected, noise, fitted);
}

/// The best values' parameter rows, from the search and the curvature.
void parameterResults(const FitConfig& c, const std::vector<double>& x, const Curvature& k,
                      FitResult& result)
{
    const std::vector<double> best = fromUnit(c, x);
    result.parameters.resize(best.size());
    for (std::size_t i = 0; i < best.size(); ++i) {
        const FitParameter& p = c.parameters[i];
        ParameterResult& r = result.parameters[i];
        r.best = best[i];
        r.sigmaStat = k.sigma[i] * (p.max - p.min);
        r.curvatureFailed = k.failed[i];
        r.atBound = x[i] < 1e-3 || x[i] > 1.0 - 1e-3;
    }
}

/// The correlations as reported: of the parameters alone for the deck's own nuclide without a
/// background (as the scale is then), else of every fitted value.
void correlationResults(const FitConfig& c, const Curvature& k, FitResult& result)
{
    const Ties t = tiesOf(c);
    const bool whole = !c.nuclides.empty() || c.background == FitBackground::flat;
    std::vector<std::string> names;
    for (const FitParameter& p : c.parameters) names.push_back(p.name);
    if (whole) {
        for (std::size_t j = 0; j < t.free; ++j)
            for (std::size_t q = 0; q < t.column.size(); ++q)
                if (t.column[q] == j && t.base[q] == q)
                    names.push_back(c.nuclides.empty() ? std::string("scale") : c.nuclides[q].name);
        if (c.background == FitBackground::flat) names.push_back("background");
    }
    result.correlationNames = names;
    result.correlationsUndetermined = !k.positiveDefinite;
    result.correlation.assign(names.size(), std::vector<double>(names.size()));
    for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t j = 0; j < names.size(); ++j)
            result.correlation[i][j] = k.correlation[i][j];
}

/// The nuclides' rows, the recovery and the background from the derived values with their
/// statistical and Monte Carlo parts.
void nuclideResults(const FitState& state, const Evaluation& e, const std::vector<double>& derived,
                    const std::vector<double>& stat, const std::vector<double>& mc,
                    FitResult& result)
{
    const FitConfig& c = state.config;
    const Ties t = tiesOf(c);
    const std::vector<double> a = nuclideAmplitudes(state, e.shapes, e.amplitudes.values);
    const std::size_t n = a.size();
    const std::vector<std::string> names = fitNuclideNames(c);
    auto mcOf = [&](std::size_t q) {
        return mc.empty() ? std::optional<double>() : std::optional<double>(mc[q]);
    };
    for (std::size_t k = 0; k < n; ++k) {
        NuclideResult r;
        r.name = names[k];
        if (!c.nuclides.empty()) r.tiedTo = c.nuclides[k].ratioTo;
        r.known = t.tracer == k;
        r.amplitude = a[k];
        r.efficiency =
            e.shapes.decays[k] > 0.0 ? sum(e.shapes.templates[k]) / e.shapes.decays[k] : 0.0;
        r.counts = derived[k];
        r.countsSigma = std::hypot(stat[k], mcOf(k).value_or(0.0));
        r.atZero = e.amplitudes.atZero[t.column[k]];
        if (std::isfinite(derived[n + k])) {
            r.activity = derived[n + k];
            r.activitySigmaStat = r.known ? 0.0 : stat[n + k];
            if (!mc.empty()) r.activitySigmaMc = r.known ? 0.0 : mc[n + k];
        }
        result.nuclides.push_back(r);
    }
    if (std::isfinite(derived[2 * n])) {
        result.recovery = derived[2 * n];
        result.recoverySigma = std::hypot(stat[2 * n], mcOf(2 * n).value_or(0.0));
    }
    if (std::isfinite(derived[2 * n + 1])) {
        result.background = derived[2 * n + 1];
        result.backgroundSigma = std::hypot(stat[2 * n + 1], mcOf(2 * n + 1).value_or(0.0));
        result.backgroundAtZero = e.amplitudes.atZero.back();
    }
    const NuclideResult& first = result.nuclides.front();
    result.scale = first.amplitude;
    result.efficiency = first.efficiency;
    if (c.nuclides.empty() && first.activity) {
        result.activity = first.activity;
        result.activitySigmaStat = first.activitySigmaStat;
        result.activitySigmaMc = first.activitySigmaMc;
    }
}

}  // namespace fitInternals
