// Whole fits of activities alone (no [[parameter]]) to spectra drawn independently of the fit:
// alphasim's own decays (no weights, seed 97, where the fit's transports weigh their decays
// with seed 1), through the response, Poisson-drawn with the standard library's generator.
// A Ra-224 source in equilibrium fits with Bi-212 tied to it at ratio 1 (its alpha branch is
// 0.3593); a 3.631-day nuclide counted 3 days after its reference date for 4 days comes back at
// that date; two tracers give the recoveries of their elements, each budget adds up, and a
// certificate's relative uncertainty is the same in everything it traces; and (heavy) the
// decision threshold and detection limit hold their probabilities over 600 spectra each.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <numbers>
#include <random>

#include "fitting/fit.h"

#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

constexpr double day = 86400.0;

/// A scratch folder with the fit fixture's deck (a 0.2 um NdF3 source 8 mm below the detector
/// of det.dat) and the data files, the working directory while it lives.
struct Folder {
    fs::path folder, previous;
    Folder()
    {
        folder = makeScratchFolder("lab-results");
        for (const char* name : {"deck", "det.dat"})
            fs::copy_file(fs::path(ALPHASIM_FIXTURES) / "fit" / name, folder / name);
        for (const char* name : {"stopping.dat", "photoelAttData.dat", "nuclides.xml"})
            copyDataFile(folder, name);
        previous = fs::current_path();
        fs::current_path(folder);
    }
    ~Folder()
    {
        fs::current_path(previous);
        fs::remove_all(folder);
    }
};

/// Expected counts in 2 keV channels from 0 to 10 MeV of `alphaDecays` alpha decays of each
/// nuclide, as alphasim's own decays give them.
std::vector<double> expectedSpectrum(const FitTexts& texts,
                                     const std::vector<std::pair<std::string, double>>& sources)
{
    MeasuredWindow all;
    for (int i = 0; i < 5000; ++i) all.low.push_back(2.0 * i), all.high.push_back(2.0 * i + 2.0);
    std::vector<double> mu(all.low.size(), 0.0);
    for (const auto& [nuclide, alphaDecays] : sources) {
        const Deposits d = simulateDeposits(textsWith(texts, {}, {}, 200000, nuclide).deck, {}, 97,
                                            2, 0.1, false, false);
        const std::vector<double> m = expectedCounts(d, d.detectorFileResponse, all);
        for (std::size_t c = 0; c < mu.size(); ++c) mu[c] += m[c] * alphaDecays / d.decays;
    }
    return mu;
}

std::vector<double> drawn(const std::vector<double>& mu, double backgroundPerChannel,
                          std::mt19937& engine)
{
    std::vector<double> counts;
    for (const double m : mu)
        counts.push_back(
            static_cast<double>(std::poisson_distribution<long>(m + backgroundPerChannel)(engine)));
    return counts;
}

FitNuclide nuclide(const std::string& name, const std::string& ratioTo = "", double ratio = 0.0)
{
    FitNuclide n;
    n.name = name;
    n.ratioTo = ratioTo;
    n.ratio = ratio;
    return n;
}

/// A fit of activities alone with the fixture's deck, 100000 decays per transport, no refits.
FitState activitiesOnly(std::vector<FitNuclide> nuclides)
{
    FitState state;
    state.texts = readFitTexts(readFile("deck"));
    state.config.nuclides = std::move(nuclides);
    state.config.decays = 100000;
    state.config.threads = 2;
    state.config.mcSeeds = 0;
    state.config.scale = FitScale::activity;
    state.config.background = FitBackground::flat;
    return state;
}

double combined(const NuclideResult& n) { return n.budget ? n.budget->combined : NAN; }

TEST(LabResults, Bi212TiedToRa224InEquilibriumAndItsActivityIsItsAlphaRateOverItsBranch)
{
    Folder here;
    // 2 Bq of Ra-224 at the start of a count of 20000 s, with its daughters in equilibrium:
    // every member has as many decays as Ra-224 (3.631 d), Bi-212 alpha-decays in 35.93 % of
    // them, Po-212 follows the rest. No date: the activities at the start of the count.
    const double live = 20000.0, activity = 2.0, lambda = std::numbers::ln2 / 313718.4;
    const double decays = activity * -std::expm1(-lambda * live) / lambda;
    FitState state =
        activitiesOnly({nuclide("Ra-224"), nuclide("Bi-212", "Ra-224", 1.0),
                        nuclide("Rn-220", "Ra-224", 1.0), nuclide("Po-216", "Ra-224", 1.0)});
    const std::vector<double> mu = expectedSpectrum(state.texts, {{"Ra-224", decays},
                                                                  {"Rn-220", decays},
                                                                  {"Po-216", decays},
                                                                  {"Bi-212", 0.3593 * decays},
                                                                  {"Po-212", 0.6407 * decays}});
    std::mt19937 engine(5);
    const std::vector<double> counts = drawn(mu, 0.02, engine);
    state.window = measuredWindow(counts, {0.0, 2.0}, live, 5300.0, 7000.0, "test");
    const FitResult tied = runFit(state);
    ASSERT_EQ(tied.nuclides.size(), 4u);
    const NuclideResult &ra224 = tied.nuclides[0], &bi212 = tied.nuclides[1];
    EXPECT_NEAR(*ra224.activity, activity, 3.0 * combined(ra224)) << combined(ra224);
    EXPECT_LT(combined(ra224), 0.02 * activity);
    EXPECT_NEAR(*bi212.activity, *ra224.activity, 1e-9 * activity);
    EXPECT_GT(tied.goodness.pValue, 0.001) << tied.deviance << " for " << tied.ndf;
    EXPECT_EQ(tied.stopReason,
              "no [[parameter]]: the amplitudes and the background found directly");
    EXPECT_EQ(tied.transports, 4);

    // Tied by the ratio of their alpha rates instead, the fit cannot hold the Bi-212 peak.
    state.config.nuclides[1].ratio = 0.3593;
    state.activities.reset();
    state.cache.clear();
    const FitResult alphaRates = runFit(state);
    EXPECT_LT(alphaRates.goodness.pValue, 1e-10) << alphaRates.deviance;

    // Free, Bi-212's activity is its alpha rate (counts over efficiency and live time) over its
    // branch, corrected for its own decay during the count (60.54 min: as if nothing supported
    // it). Its mean activity during the count is the source's.
    state.config.nuclides[1].ratioTo.clear();
    state.activities.reset();
    const FitResult untied = runFit(state);
    const NuclideResult& alone = untied.nuclides[1];
    EXPECT_NEAR(*alone.activity,
                alone.counts / (alone.efficiency * live) / 0.3593 * alone.decayFactor,
                1e-9 * *alone.activity);
    const double x = std::numbers::ln2 * live / 3632.4;
    EXPECT_NEAR(alone.decayFactor, x / -std::expm1(-x), 1e-12);
    EXPECT_NEAR(*alone.activity / alone.decayFactor, decays / live,
                3.0 * combined(alone) / alone.decayFactor);
    // The branch's uncertainty, 0.0006 of 0.3593, is a part of its budget.
    const BudgetComponent& branch = alone.budget->components[2];
    EXPECT_EQ(branch.name, "branch");
    EXPECT_NEAR(branch.relative, 0.0006 / 0.3593, 1e-12);
}

TEST(LabResults, ACountThreeDaysAfterTheReferenceDateFourDaysLong)
{
    Folder here;
    // 0.5 Bq of Ra-224 (3.631 d) at the reference date; the count starts 3 days later and lasts
    // 4 days: the decays in it are the integral of A exp(-lambda t) from 3 to 7 days.
    const double halfLife = 313718.4, lambda = std::numbers::ln2 / halfLife, truth = 0.5;
    const double start = 3 * day, real = 4 * day, live = real - 60.0;
    const double decays = truth * (std::exp(-lambda * start) - std::exp(-lambda * (start + real))) /
                          lambda * (live / real);
    FitState state = activitiesOnly({nuclide("Ra-224")});
    state.config.referenceDate = parseIsoDateTime("2024-03-01T12:00:00");
    std::mt19937 engine(9);
    const std::vector<double> counts =
        drawn(expectedSpectrum(state.texts, {{"Ra-224", decays}}), 0.01, engine);
    state.window = measuredWindow(counts, {0.0, 2.0}, live, 5300.0, 5800.0, "test");
    state.activities = fitActivityModel(state, {"2024-03-04T12:00:00", live, real});
    const FitResult r = runFit(state);
    const NuclideResult& ra = r.nuclides.front();
    const double sigma = combined(ra);
    EXPECT_NEAR(*ra.activity, truth, 3.0 * sigma) << *ra.activity << " +- " << sigma;
    EXPECT_LT(sigma, 0.03 * truth);
    // The mean activity during the count, uncorrected, is 0.4 of the truth: far outside.
    const double uncorrected = *ra.activity / ra.decayFactor;
    EXPECT_GT(std::fabs(uncorrected - truth), 30.0 * sigma) << uncorrected;
    EXPECT_NEAR(ra.decayFactor, 2.53, 0.01);
}

TEST(LabResults, TwoTracersTheirElementsAndBudgetsThatAddUp)
{
    Folder here;
    // Pu-242 traces plutonium (recovery 0.85), Am-243 americium (0.70); Cm-244 has no tracer of
    // its own and takes Am-243's recovery, which its chemistry shares here.
    const double live = 400000.0;
    struct Truth {
        const char* name;
        double activity, recovery;
    } truths[] = {{"Pu-242", 0.050, 0.85},
                  {"Pu-239", 0.020, 0.85},
                  {"Am-243", 0.040, 0.70},
                  {"Am-241", 0.010, 0.70},
                  {"Cm-244", 0.008, 0.70}};
    std::vector<FitNuclide> nuclides;
    std::vector<std::pair<std::string, double>> sources;
    for (const Truth& t : truths) {
        nuclides.push_back(nuclide(t.name));
        sources.push_back({t.name, t.activity * t.recovery * live});
    }
    nuclides[0].activity = 0.050;
    nuclides[0].activitySigma = 0.0005;  // 1 %
    nuclides[2].activity = 0.040;
    nuclides[2].activitySigma = 0.0012;  // 3 %
    nuclides[4].recoveryFrom = "Am-243";
    FitState state = activitiesOnly(nuclides);
    std::mt19937 engine(13);
    const std::vector<double> counts = drawn(expectedSpectrum(state.texts, sources), 0.04, engine);
    state.window = measuredWindow(counts, {0.0, 2.0}, live, 4600.0, 5900.0, "test");
    const FitResult r = runFit(state);
    ASSERT_EQ(r.nuclides.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) {
        const NuclideResult& n = r.nuclides[k];
        ASSERT_TRUE(n.activity && n.budget) << n.name;
        EXPECT_NEAR(*n.activity, truths[k].activity, 3.0 * n.budget->combined) << n.name;
        // The components add in quadrature to the combined uncertainty.
        double sum = 0.0;
        for (const BudgetComponent& b : n.budget->components) sum += b.sigma * b.sigma;
        EXPECT_NEAR(std::sqrt(sum), n.budget->combined, 1e-12 * n.budget->combined) << n.name;
        EXPECT_NEAR(n.budget->expanded, 2.0 * n.budget->combined, 1e-15) << n.name;
        // The certificate's relative uncertainty, unchanged, in every activity it traces.
        const double certificate = k < 2 ? 0.01 : 0.03;
        const auto named =
            std::find_if(n.budget->components.begin(), n.budget->components.end(),
                         [](const BudgetComponent& b) { return b.name == "certificate"; });
        ASSERT_NE(named, n.budget->components.end()) << n.name;
        EXPECT_NEAR(named->relative, certificate, 1e-15) << n.name;
    }
    EXPECT_EQ(r.nuclides[1].how, "traced by Pu-242");
    EXPECT_EQ(r.nuclides[3].how, "traced by Am-243");
    EXPECT_EQ(r.nuclides[4].how, "recovery of Am-243 (another element)");
    EXPECT_EQ(r.activities.warnings,
              std::vector<std::string>{"Cm-244 takes the recovery of Am-243, a tracer of Am: the "
                                       "chemistry may recover Cm otherwise"});
    ASSERT_EQ(r.recoveries.size(), 2u);
    EXPECT_EQ(r.recoveries[0].element, "Pu");
    EXPECT_NEAR(r.recoveries[0].value, 0.85, 3.0 * r.recoveries[0].budget.combined);
    EXPECT_EQ(r.recoveries[1].element, "Am");
    EXPECT_NEAR(r.recoveries[1].value, 0.70, 3.0 * r.recoveries[1].budget.combined);
    // Activities and background alone: one transport per nuclide; the background comes back.
    EXPECT_EQ(r.transports, 5);
    ASSERT_TRUE(r.background.has_value());
    EXPECT_NEAR(*r.background, 0.02, 3.0 * *r.backgroundSigma);
    // Every traced nuclide is far above its decision threshold, with a detection limit.
    for (std::size_t k : {1u, 3u, 4u}) {
        const NuclideResult& n = r.nuclides[k];
        ASSERT_TRUE(n.limits && n.limits->limit) << n.name;
        EXPECT_TRUE(n.detected) << n.name;
        EXPECT_LT(*n.limits->limit, 0.3 * *n.activity) << n.name;
        ASSERT_TRUE(n.interval.has_value());
        EXPECT_LT(n.interval->lower, *n.activity);
        EXPECT_GT(n.interval->upper, *n.activity);
    }
}

/// The share of `draws` spectra whose fitted activity of `k` exceeds its own decision
/// threshold, each spectrum Poisson-drawn about `mu`; the detection limits of the fits in
/// `limits`.
double shareDetected(FitState& state, const std::vector<double>& mu, int draws, unsigned seed,
                     std::size_t k, std::vector<double>& limits)
{
    std::mt19937 engine(seed);
    int detected = 0;
    for (int i = 0; i < draws; ++i) {
        const std::vector<double> counts = drawn(mu, 0.0, engine);
        state.window = measuredWindow(counts, {0.0, 2.0}, 10000.0, 5000.0, 6000.0, "test");
        const FitResult r = runFit(state);
        const NuclideResult& n = r.nuclides[k];
        detected += n.detected;
        if (n.limits && n.limits->limit) limits.push_back(*n.limits->limit);
    }
    return static_cast<double>(detected) / draws;
}

TEST(LabResults, HeavyDecisionThresholdAndDetectionLimitHoldTheirProbabilities)
{
    // Am-241 at 0 beside 1500 counts of Cm-244 (whose low tail lies under it) and a flat
    // background of 0.04 counts per keV: 600 spectra each at a = 0 and at a = a#. The share
    // above a* should be alpha = 0.05 and 1 - beta = 0.95, with binomial standard deviations of
    // sqrt(0.05 x 0.95 / 600) = 0.0089: within 3 of them.
    Folder here;
    FitState state = activitiesOnly({nuclide("Am-241"), nuclide("Cm-244")});
    state.config.depositBin = 0.5;  // keV: the response's transforms five times shorter
    const double live = 10000.0;
    std::vector<double> cm244 = expectedSpectrum(state.texts, {{"Cm-244", 7500.0}});
    for (double& m : cm244) m += 0.08;  // the background per 2 keV channel
    state.window = measuredWindow(cm244, {0.0, 2.0}, live, 5000.0, 6000.0, "test");
    state.activities = fitActivityModel(state, {"", live, live});
    std::vector<double> limits;
    const double falseAlarms = shareDetected(state, cm244, 600, 21, 0, limits);
    EXPECT_NEAR(falseAlarms, 0.05, 3.0 * 0.0089);
    ASSERT_EQ(limits.size(), 600u);
    // Each fit's a# holds the background and Cm-244 it found: their median stands for all.
    std::sort(limits.begin(), limits.end());
    const double limit = limits[300];  // Bq

    // a# of Am-241 as alpha decays in the live time, by the efficiency of its simulated counts.
    const std::vector<double> one = expectedSpectrum(state.texts, {{"Am-241", 1.0}});
    std::vector<double> atLimit = cm244;
    for (std::size_t c = 0; c < atLimit.size(); ++c) atLimit[c] += one[c] * limit * live;
    std::vector<double> unused;
    const double found = shareDetected(state, atLimit, 600, 22, 0, unused);
    EXPECT_NEAR(found, 0.95, 3.0 * 0.0089);
}

}  // namespace
