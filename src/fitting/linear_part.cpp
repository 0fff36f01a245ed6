// linear_part.cpp: the linear part of the fit: how the nuclides' amplitudes are tied to the free
// ones, the columns the amplitudes multiply, and one evaluation with the best amplitudes.
#include <algorithm>

#include "fitting/fit_internals.h"

namespace fitInternals {

Ties tiesOf(const FitConfig& c)
{
    const std::size_t n = std::max<std::size_t>(c.nuclides.size(), 1);
    Ties t;
    t.column.assign(n, 0);
    t.base.assign(n, 0);
    t.ratio.assign(n, 1.0);
    for (std::size_t k = 0; k < n; ++k) {
        t.base[k] = k;
        if (c.nuclides.empty() || c.nuclides[k].ratioTo.empty()) t.column[k] = t.free++;
        if (!c.nuclides.empty() && c.nuclides[k].activity) t.tracer = k;
    }
    for (std::size_t k = 0; k < c.nuclides.size(); ++k) {
        if (c.nuclides[k].ratioTo.empty()) continue;
        for (std::size_t b = 0; b < c.nuclides.size(); ++b)
            if (c.nuclides[b].name == c.nuclides[k].ratioTo) t.base[k] = b;
        t.column[k] = t.column[t.base[k]];
        t.ratio[k] = c.nuclides[k].ratio;
    }
    return t;
}

namespace {

double tieFactor(const Ties& t, const Shapes& s, std::size_t k)
{
    return s.decays[k] > 0.0 ? t.ratio[k] * s.decays[t.base[k]] / s.decays[k] : 0.0;
}

}  // namespace

/// The columns of the linear part: one per free nuclide (with the nuclides tied to it), then
/// the flat background (counts per keV times the channel's width).
std::vector<std::vector<double>> columnsOf(const FitState& state, const Shapes& s)
{
    const Ties t = tiesOf(state.config);
    const bool background = state.config.background == FitBackground::flat;
    std::vector<std::vector<double>> columns(t.free + (background ? 1 : 0),
                                             std::vector<double>(s.widths.size(), 0.0));
    for (std::size_t k = 0; k < s.templates.size(); ++k) {
        const double factor = tieFactor(t, s, k);
        std::vector<double>& column = columns[t.column[k]];
        for (std::size_t c = 0; c < column.size(); ++c) column[c] += factor * s.templates[k][c];
    }
    if (background) columns.back() = s.widths;
    return columns;
}

/// Each nuclide's amplitude from the free amplitudes.
std::vector<double> nuclideAmplitudes(const FitState& state, const Shapes& s,
                                      const std::vector<double>& free)
{
    const Ties t = tiesOf(state.config);
    std::vector<double> a;
    for (std::size_t k = 0; k < s.templates.size(); ++k)
        a.push_back(tieFactor(t, s, k) * free[t.column[k]]);
    return a;
}

Evaluation evaluate(FitState& state, const std::vector<double>& values, std::uint32_t seed)
{
    Evaluation e{shapesAt(state, values, seed), {}};
    e.amplitudes = profileAmplitudes(state.window.counts, columnsOf(state, e.shapes));
    return e;
}

/// The deviance at `values` with the amplitudes that minimise it.
double profiledDeviance(FitState& state, const std::vector<double>& values, std::uint32_t seed)
{
    return evaluate(state, values, seed).amplitudes.deviance;
}

}  // namespace fitInternals
