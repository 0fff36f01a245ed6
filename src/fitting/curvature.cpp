// curvature.cpp: the curvature of the deviance at the minimum, the covariance and correlations
// it gives, and the standard deviations of the values derived from the fit.
#include <algorithm>
#include <cmath>

#include "fitting/fit_internals.h"

namespace fitInternals {

namespace {

/// Steps of the central differences in the unit parameters, set so that the deviance rises by
/// about one (as the interval is meant).
std::vector<double> stencilSteps(Surface& surface, const std::vector<double>& x0,
                                 const std::vector<double>& a)
{
    std::vector<double> h(x0.size(), 0.02);
    const double d0 = surface.deviance(x0, a);
    for (std::size_t i = 0; i < x0.size(); ++i) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            std::vector<double> x = x0;
            x[i] += (x0[i] + h[i] <= 1.0 ? h[i] : -h[i]);
            const double rise = surface.deviance(x, a) - d0;
            if (rise > 0.3 && rise < 30.0) break;
            const double factor = rise > 0.0 ? std::sqrt(2.0 / rise) : 4.0;
            h[i] = std::clamp(h[i] * std::clamp(factor, 0.1, 10.0), 1e-5, 0.25);
        }
    }
    return h;
}

/// The Hessian of the deviance at unit parameters `c` and amplitudes `a`, in that order: the
/// parameters' block by central differences of steps `h`, the mixed block by central
/// differences of the amplitudes' gradient, the amplitudes' block in closed form.
std::vector<std::vector<double>> hessian(Surface& surface, const std::vector<double>& c,
                                         const std::vector<double>& h, const std::vector<double>& a)
{
    const std::size_t n = c.size(), m = a.size();
    std::vector<std::vector<double>> H(n + m, std::vector<double>(n + m, 0.0));
    const double dc = surface.deviance(c, a);
    const std::vector<double>& counts = surface.state.window.counts;
    auto shifted = [&](std::vector<std::pair<std::size_t, double>> moves) {
        std::vector<double> x = c;
        for (const auto& [i, sign] : moves) x[i] += sign * h[i];
        return x;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const std::vector<double> plus = shifted({{i, 1.0}}), minus = shifted({{i, -1.0}});
        H[i][i] =
            (surface.deviance(plus, a) - 2.0 * dc + surface.deviance(minus, a)) / (h[i] * h[i]);
        for (std::size_t j = 0; j < i; ++j) {
            H[i][j] = H[j][i] = (surface.deviance(shifted({{i, 1.0}, {j, 1.0}}), a) -
                                 surface.deviance(shifted({{i, 1.0}, {j, -1.0}}), a) -
                                 surface.deviance(shifted({{i, -1.0}, {j, 1.0}}), a) +
                                 surface.deviance(shifted({{i, -1.0}, {j, -1.0}}), a)) /
                                (4.0 * h[i] * h[j]);
        }
        const std::vector<double> up = devianceGradient(counts, surface.columns(plus), a);
        const std::vector<double> down = devianceGradient(counts, surface.columns(minus), a);
        for (std::size_t k = 0; k < m; ++k)
            H[i][n + k] = H[n + k][i] = (up[k] - down[k]) / (2.0 * h[i]);
    }
    const std::vector<std::vector<double>> amplitudes =
        devianceHessian(counts, surface.columns(c), a);
    for (std::size_t k = 0; k < m; ++k)
        for (std::size_t l = 0; l < m; ++l) H[n + k][n + l] = amplitudes[k][l];
    return H;
}

}  // namespace

Curvature curvature(Surface& surface, const std::vector<double>& x0, const std::vector<double>& a)
{
    const std::size_t n = x0.size();
    Curvature result;
    result.steps = stencilSteps(surface, x0, a);
    // The stencil's centre moves inside the box where the minimum sits at a bound.
    result.centre = x0;
    for (std::size_t i = 0; i < n; ++i)
        result.centre[i] = std::clamp(x0[i], result.steps[i], 1.0 - result.steps[i]);
    std::vector<std::vector<double>> H = hessian(surface, result.centre, result.steps, a);
    for (auto& row : H)
        for (double& v : row) v *= 0.5;
    static_cast<CurvatureCovariance&>(result) = covarianceOfCurvature(H);
    return result;
}

/// What the result reports besides the parameters, as one list: each nuclide's counts in the
/// window, then each nuclide's activity (NaN where it cannot be had), the recovery and the
/// background (NaN without them).
std::vector<double> derivedAt(const FitState& state, const Shapes& s,
                              const std::vector<double>& free)
{
    const FitConfig& c = state.config;
    const Ties t = tiesOf(c);
    const std::vector<double> a = nuclideAmplitudes(state, s, free);
    const std::size_t n = a.size();
    const std::optional<double> live = state.window.liveTime;
    std::vector<double> out(2 * n + 2, notKnown);
    for (std::size_t k = 0; k < n; ++k) out[k] = a[k] * sum(s.templates[k]);
    for (std::size_t k = 0; k < n; ++k) {
        if (t.tracer) {
            // The chemistry treats the tracer as the rest: activities in the sample follow from
            // the ratios of the decays measured, whatever the recovery and the efficiency.
            const std::size_t r = *t.tracer;
            const double tracerDecays = a[r] * s.decays[r];
            out[n + k] = k == r ? *c.nuclides[r].activity
                                : (tracerDecays > 0.0
                                       ? *c.nuclides[r].activity * a[k] * s.decays[k] / tracerDecays
                                       : notKnown);
        } else if (c.scale == FitScale::activity && live) {
            // Expected counts = live time x activity x (simulated counts / simulated decays).
            out[n + k] = a[k] * s.decays[k] / *live;
        }
    }
    if (t.tracer && live && *live > 0.0)
        out[2 * n] = a[*t.tracer] * s.decays[*t.tracer] / (*live * *c.nuclides[*t.tracer].activity);
    if (c.background == FitBackground::flat) out[2 * n + 1] = free.back();
    return out;
}

/// Standard deviations of the derived values from the covariance of the unit parameters and the
/// amplitudes, by their derivatives (central differences: the parameters' over the stencil's
/// points, the amplitudes' over a small relative step).
std::vector<double> derivedSigmas(Surface& surface, const Curvature& k,
                                  const std::vector<double>& a)
{
    const FitState& state = surface.state;
    const std::size_t n = k.centre.size();
    const std::vector<double> centre = derivedAt(state, surface.at(k.centre), a);
    std::vector<std::vector<double>> jacobian(centre.size(),
                                              std::vector<double>(n + a.size(), 0.0));
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<double> plus = k.centre, minus = k.centre;
        plus[i] += k.steps[i];
        minus[i] -= k.steps[i];
        const std::vector<double> up = derivedAt(state, surface.at(plus), a),
                                  down = derivedAt(state, surface.at(minus), a);
        for (std::size_t q = 0; q < centre.size(); ++q)
            jacobian[q][i] = (up[q] - down[q]) / (2.0 * k.steps[i]);
    }
    double largest = 0.0;
    for (double v : a) largest = std::max(largest, std::fabs(v));
    for (std::size_t j = 0; j < a.size(); ++j) {
        const double step = 1e-6 * std::max(std::fabs(a[j]), 1e-6 * largest + 1e-300);
        std::vector<double> plus = a, minus = a;
        plus[j] += step;
        minus[j] -= step;
        const Shapes& shapes = surface.at(k.centre);
        const std::vector<double> up = derivedAt(state, shapes, plus),
                                  down = derivedAt(state, shapes, minus);
        for (std::size_t q = 0; q < centre.size(); ++q)
            jacobian[q][n + j] = (up[q] - down[q]) / (2.0 * step);
    }
    std::vector<double> sigma(centre.size(), notKnown);
    if (k.covariance.empty()) return sigma;
    for (std::size_t q = 0; q < centre.size(); ++q) {
        if (!std::isfinite(centre[q])) continue;
        double variance = 0.0;
        for (std::size_t i = 0; i < jacobian[q].size(); ++i)
            for (std::size_t j = 0; j < jacobian[q].size(); ++j)
                variance += jacobian[q][i] * k.covariance[i][j] * jacobian[q][j];
        sigma[q] = std::sqrt(std::max(variance, 0.0));
    }
    return sigma;
}

}  // namespace fitInternals
