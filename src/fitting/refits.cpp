// refits.cpp: the decays per evaluation that "auto" chooses, and the refits with other seeds
// that measure the Monte Carlo part of the uncertainties.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "fitting/fit_errors.h"
#include "fitting/fit_internals.h"

namespace fitInternals {

/// Decays per evaluation for "auto": enough that the simulated counts in the window (as
/// unweighted hits of the same precision) are ten times the measured ones at the start values
/// (the template's noise then adds a tenth to the deviance's spread), rounded up to two
/// figures, and no more than `max_decays`. With several nuclides each gets as many, judged by
/// their mean counts per decay.
void chooseDecays(FitState& state, const std::vector<double>& start, FitResult& result)
{
    const FitConfig& c = state.config;
    constexpr double wanted = 10.0;
    double perDecay = 0.0;
    for (int pilot = std::min(20000, c.maxDecays);; pilot = std::min(pilot * 10, c.maxDecays)) {
        state.decays = pilot;
        const Shapes s = shapesAt(state, fromUnit(c, start), c.seed);
        const std::vector<Deposits>& deposits = state.cache.front().second;
        double counts = 0.0;
        perDecay = 0.0;
        int reaching = 0;
        for (std::size_t k = 0; k < deposits.size(); ++k) {
            const double hits = sum(s.templates[k]) * hitsPerWeight(deposits[k]);
            if (!(hits > 0.0) || !(deposits[k].decays > 0.0)) continue;
            counts += hits;
            perDecay += hits / deposits[k].decays;
            ++reaching;
        }
        if (reaching > 0) {
            counts /= reaching;
            perDecay /= reaching;
        }
        if (counts >= 100.0 || pilot == c.maxDecays) break;
    }
    if (!(perDecay > 0.0)) {
        throw FitError(
            "decays = \"auto\": the simulation at the start values puts no counts in the window "
            "with " +
            std::to_string(c.maxDecays) + " decays (max_decays); check the window and the deck");
    }
    double needed = wanted * state.window.total / perDecay;
    const double magnitude = std::pow(10.0, std::floor(std::log10(needed)) - 1.0);
    needed = std::max(1000.0, std::ceil(needed / magnitude) * magnitude);
    std::ostringstream note;
    if (needed > c.maxDecays) {
        state.decays = c.maxDecays;
        note << "auto, capped by max_decays: the simulated counts in the window are about "
             << std::round(10.0 * perDecay * c.maxDecays / state.window.total) / 10.0
             << " times the measured ones, not " << wanted;
    } else {
        state.decays = static_cast<int>(needed);
        note << "auto: the simulated counts in the window are at least " << wanted
             << " times the measured ones";
    }
    result.decaysNote = note.str();
    if (state.notice)
        state.notice("decays = " + std::to_string(state.decays) + " (" + result.decaysNote + ")");
}

namespace {

double spread(const std::vector<double>& v)
{
    if (v.size() < 2) return 0.0;
    const double mean = sum(v) / static_cast<double>(v.size());
    double ss = 0.0;
    for (double x : v) ss += (x - mean) * (x - mean);
    return std::sqrt(ss / static_cast<double>(v.size() - 1));
}

}  // namespace

/// The Monte Carlo part: the same fit with other seeds, from the best values; the spread of
/// the values, and of the derived values, over them and the fit itself.
std::vector<double> refitWithOtherSeeds(FitState& state, const std::vector<double>& x,
                                        const std::vector<double>& derived, FitResult& result)
{
    const FitConfig& c = state.config;
    if (c.mcSeeds < 1) return {};
    std::vector<std::vector<double>> values(x.size()), others(derived.size());
    for (std::size_t i = 0; i < x.size(); ++i) values[i].push_back(result.parameters[i].best);
    for (std::size_t q = 0; q < derived.size(); ++q) others[q].push_back(derived[q]);
    for (int k = 1; k <= c.mcSeeds; ++k) {
        const std::uint32_t seed = c.seed + static_cast<std::uint32_t>(k);
        const Minimum m = minimise(
            state, x, seed, "refit " + std::to_string(k) + " of " + std::to_string(c.mcSeeds));
        const std::vector<double> refit = fromUnit(c, m.x);
        for (std::size_t i = 0; i < x.size(); ++i) values[i].push_back(refit[i]);
        const Evaluation e = evaluate(state, refit, seed);
        const std::vector<double> d = derivedAt(state, e.shapes, e.amplitudes.values);
        for (std::size_t q = 0; q < derived.size(); ++q) others[q].push_back(d[q]);
    }
    for (std::size_t i = 0; i < x.size(); ++i) result.parameters[i].sigmaMc = spread(values[i]);
    std::vector<double> mc;
    for (const std::vector<double>& v : others) mc.push_back(spread(v));
    return mc;
}

}  // namespace fitInternals
