// Whole fits of values that change how many decays, or which random numbers, a source's decays
// would have without weights: a convex source's central thickness, an exponential half-depth,
// a log-normal mean diameter and a particle's thickness (a sphere's diameter). Each "measured"
// spectrum is the run's own decays (no weights, another seed) at known values, through the
// response, Poisson-drawn; the fit recovers the value within 3 sigma, with a sigma between a
// thousandth and 0.3 of it, and its deviance along nine values across +-2 sigma is a smooth
// curve. (Found when they were made: 0.395 +- 0.022 for 0.35 um, 0.577 +- 0.019 for 0.6 um,
// 0.748 +- 0.041 for 0.8 um and 1.963 +- 0.016 for 2.0 um, third differences of the deviance
// below 0.15.)
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

#include "fitting/fit.h"
#include "fitting/simulation_fixture.h"

namespace {

constexpr double windowLow = 4300.0, windowHigh = 5700.0;  // keV

/// A measured-looking spectrum in 2 keV channels from 0: the run's own decays at `value`,
/// `counts` of them in the window on average, Poisson-drawn.
std::vector<double> measuredSpectrum(const FitTexts& texts, const FitParameter& p, double value,
                                     double counts)
{
    const Deposits d =
        simulateDeposits(textsWith(texts, {p}, {value}, 400000).deck, {}, 97, 2, 0.1, false, false);
    MeasuredWindow all;
    for (int i = 0; i < 3000; ++i) all.low.push_back(2.0 * i), all.high.push_back(2.0 * i + 2.0);
    const std::vector<double> mu = expectedCounts(d, d.detectorFileResponse, all);
    double inWindow = 0.0;
    for (std::size_t i = 0; i < mu.size(); ++i)
        if (all.low[i] >= windowLow && all.high[i] <= windowHigh) inWindow += mu[i];
    std::mt19937 engine(11);
    std::vector<double> spectrum;
    for (double m : mu)
        spectrum.push_back(
            static_cast<double>(std::poisson_distribution<long>(m * counts / inWindow)(engine)));
    return spectrum;
}

/// The deviance at `value` with the best scale, as the fit sees it (its seed and decays).
double devianceAt(const FitState& state, const FitParameter& p, double value)
{
    const Deposits d =
        simulateDeposits(textsWith(state.texts, {p}, {value}, state.decays).deck, {},
                         state.config.seed, state.config.threads, state.config.depositBin);
    std::vector<double> mu = expectedCounts(d, d.detectorFileResponse, state.window);
    double total = 0.0;
    for (double m : mu) total += m;
    for (double& m : mu) m *= state.window.total / total;
    return poissonDeviance(state.window.counts, mu);
}

/// The largest third difference of the deviances along a scan: a smooth curve, however bent,
/// has third differences far below one unit of deviance over a few sigma; decays that see other
/// random numbers at neighbouring values make them tens to hundreds.
double largestThirdDifference(const std::vector<double>& d)
{
    double worst = 0.0;
    for (std::size_t k = 3; k < d.size(); ++k) {
        worst = std::max(worst, std::fabs(d[k] - 3.0 * d[k - 1] + 3.0 * d[k - 2] - d[k - 3]));
    }
    return worst;
}

struct Recovery {
    const char* what;
    deckfixture::Changes deck;
    const char* record;
    int field;
    double truth, min, max;
};

/// gtest names a case by what it fits.
void PrintTo(const Recovery& recovery, std::ostream* out) { *out << recovery.what; }

class HeavyFitRecovery : public testing::TestWithParam<Recovery> {};

TEST_P(HeavyFitRecovery, WithinThreeSigmaAndASmoothDeviance)
{
    simulation::Folder here;
    const Recovery& c = GetParam();
    FitState state;
    state.texts = readFitTexts(simulation::sourceDeck(c.deck));
    FitParameter p;
    p.record = c.record;
    p.field = c.field;
    p.name = std::string(c.record) + "." + std::to_string(c.field);
    p.min = c.min;
    p.max = c.max;
    state.config.parameters = {p};
    state.config.decays = 100000;
    state.config.threads = 2;
    state.config.mcSeeds = 2;
    state.config.seed = 5;
    const std::vector<double> measured = measuredSpectrum(state.texts, p, c.truth, 10000.0);
    state.window = measuredWindow(measured, {0.0, 2.0}, {}, windowLow, windowHigh, "test");
    const FitResult r = runFit(state);
    const ParameterResult& q = r.parameters[0];
    EXPECT_LT(std::fabs(q.best - c.truth), 3.0 * q.sigma)
        << c.what << ": " << q.best << " +- " << q.sigma;
    EXPECT_GT(q.sigma, 1e-3 * c.truth) << c.what;
    EXPECT_LT(q.sigma, 0.3 * c.truth) << c.what;
    EXPECT_FALSE(q.atBound) << c.what;
    EXPECT_FALSE(q.curvatureFailed) << c.what;
    EXPECT_EQ(r.stopReason, "converged") << c.what;

    // The deviance across +-2 sigma: a smooth curve that rises away from the best value.
    std::vector<double> deviances;
    for (int k = 0; k < 9; ++k)
        deviances.push_back(devianceAt(state, p, q.best + (k - 4) * 0.5 * q.sigmaStat));
    std::ostringstream scan;
    for (double d : deviances) scan << ' ' << d;
    EXPECT_LT(largestThirdDifference(deviances), 1.0) << c.what << ":" << scan.str();
    EXPECT_GT(0.5 * (deviances.front() + deviances.back()) - deviances[4], 1.0)
        << c.what << ":" << scan.str();
}

INSTANTIATE_TEST_SUITE_P(
    Sources, HeavyFitRecovery,
    testing::Values(Recovery{"convex source's central thickness", simulation::convexSource, "M17",
                             1, 0.35, 0.05, 0.9},
                    Recovery{"exponential half-depth", simulation::exponentialSource, "M19", 2, 0.6,
                             0.2, 1.5},
                    Recovery{"log-normal mean diameter", simulation::lognormalParticles, "M25", 1,
                             0.8, 0.3, 1.6},
                    Recovery{"particle thickness (sphere diameter)", simulation::singleSphere, "M7",
                             1, 2.0, 0.5, 4.0}),
    [](const testing::TestParamInfo<Recovery>& info) {
        return std::string(info.param.record) + "_" + std::to_string(info.param.field);
    });

}  // namespace
