// The deviance a correct model gives: its per-channel moments against their limits, the
// p-value's gamma function against closed forms, and the whole expectation against many
// fits of spectra drawn from a known shape, with a template that has its own noise.
#include <cmath>
#include <gtest/gtest.h>
#include <random>

#include "fitting/fit.h"
#include "fitting/goodness.h"

namespace {

TEST(Goodness, PoissonDevianceMomentsFollowTheirLimits)
{
    // Many counts: a chi-square of one degree of freedom with a 1/(6 mu) correction.
    for (double mu : {200.0, 5e4, 3e6}) {
        const DevianceMoments m = poissonDevianceMoments(mu);
        EXPECT_NEAR(m.mean, 1.0 + 1.0 / (6.0 * mu), 2.0 / (mu * mu) + 1e-12) << mu;
        EXPECT_NEAR(m.variance, 2.0, 1.0 / mu) << mu;
    }
    // Few counts: nothing seen is the likely outcome, and 2 mu (1 + ln(1/mu)) is the mean to
    // first order in mu.
    const double mu = 1e-4;
    EXPECT_NEAR(poissonDevianceMoments(mu).mean, 2.0 * mu * std::log(1.0 / mu), 2.0 * mu);
    EXPECT_EQ(poissonDevianceMoments(0.0).mean, 0.0);
    // Between the two, against a sample: 2 x 10^5 Poisson draws at mu = 2.
    std::mt19937 engine(7);
    std::poisson_distribution<int> draw(2.0);
    double sum = 0.0, sumSquares = 0.0;
    const int draws = 200000;
    for (int i = 0; i < draws; ++i) {
        const double n = draw(engine);
        const double d = poissonDeviance({n}, {2.0});
        sum += d;
        sumSquares += d * d;
    }
    const DevianceMoments m = poissonDevianceMoments(2.0);
    EXPECT_NEAR(sum / draws, m.mean, 4.0 * std::sqrt(m.variance / draws));
    EXPECT_NEAR(sumSquares / draws - (sum / draws) * (sum / draws), m.variance, 0.03 * m.variance);
}

TEST(Goodness, UpperIncompleteGammaByClosedForms)
{
    for (double x : {0.01, 0.7, 3.0, 12.0, 40.0}) {
        EXPECT_NEAR(upperIncompleteGamma(1.0, x), std::exp(-x), 1e-13 + 1e-12 * std::exp(-x)) << x;
        EXPECT_NEAR(upperIncompleteGamma(0.5, x), std::erfc(std::sqrt(x)),
                    1e-13 + 1e-10 * std::erfc(std::sqrt(x)))
            << x;
        // Integer a: exp(-x) sum_{i < a} x^i / i!
        double term = 1.0, sum = 1.0;
        for (int i = 1; i < 6; ++i) term *= x / i, sum += term;
        EXPECT_NEAR(upperIncompleteGamma(6.0, x), std::exp(-x) * sum, 1e-12) << x;
    }
    // Chi-square tables: 5 % above 18.307 with 10 degrees of freedom, 1 % above 135.807 with 100.
    EXPECT_NEAR(upperIncompleteGamma(5.0, 18.307 / 2.0), 0.05, 1e-5);
    EXPECT_NEAR(upperIncompleteGamma(50.0, 135.807 / 2.0), 0.01, 1e-5);
}

/// A fine histogram of deposits of 0.5 keV bins: a line at 1000 keV with an exponential
/// tail of 30 keV below it, as a thick source gives; `total` counts in all.
std::vector<double> depositShape(double total)
{
    std::vector<double> shape(2100, 0.0);
    double sum = 0.0;
    for (std::size_t j = 1400; j <= 2000; ++j)
        sum += shape[j] = std::exp((static_cast<double>(j) - 2000.0) * 0.5 / 30.0);
    for (double& s : shape) s *= total / sum;
    return shape;
}

struct Trial {
    double deviance = 0.0;
    GoodnessOfFit goodness;
};

/// One fit: the measured counts drawn around the true shape's expectation, a template drawn
/// from the true shape with `templateCounts`, and the scale (and with `fitFwhm` the FWHM, by a
/// golden-section search) fitted to them; the deviance and what a correct model gives.
Trial oneFit(std::mt19937& engine, double measuredCounts, double templateCounts, bool fitFwhm)
{
    MeasuredWindow w;
    for (int c = 0; c < 100; ++c)
        w.low.push_back(850.0 + 2.0 * c), w.high.push_back(852.0 + 2.0 * c);
    ResponseParameters response;
    response.fwhm = 12.0;
    Deposits truth;
    truth.binWidth = 0.5;
    truth.counts = depositShape(measuredCounts);
    for (double mu : expectedCounts(truth, response, w))
        w.counts.push_back(std::poisson_distribution<long>(mu)(engine));
    for (double n : w.counts) w.total += n;
    Deposits simulated;
    simulated.binWidth = 0.5;
    for (double t : depositShape(templateCounts))
        simulated.counts.push_back(std::poisson_distribution<long>(t)(engine));

    auto profiled = [&](double fwhm, std::vector<double>* fitted) {
        ResponseParameters r = response;
        r.fwhm = fwhm;
        std::vector<double> mu = expectedCounts(simulated, r, w);
        double sum = 0.0;
        for (double m : mu) sum += m;
        for (double& m : mu) m *= w.total / sum;
        if (fitted != nullptr) *fitted = mu;
        return poissonDeviance(w.counts, mu);
    };
    double fwhm = 12.0;
    if (fitFwhm) {
        double a = 8.0, b = 16.0;
        const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
        for (int i = 0; i < 25; ++i) {
            const double x1 = b - ratio * (b - a), x2 = a + ratio * (b - a);
            if (profiled(x1, nullptr) < profiled(x2, nullptr))
                b = x2;
            else
                a = x1;
        }
        fwhm = 0.5 * (a + b);
    }
    Trial t;
    std::vector<double> fitted;
    t.deviance = profiled(fwhm, &fitted);
    // The template's variance at the fit, as the fit estimates it: from its own counts.
    ResponseParameters r = response;
    r.fwhm = fwhm;
    double sum = 0.0;
    for (double m : expectedCounts(simulated, r, w)) sum += m;
    const double scale = w.total / sum;
    std::vector<double> pairWeights;
    for (double mu : fitted) pairWeights.push_back(mu > 0.0 ? scale * scale / mu : 0.0);
    const ResponseVariances v =
        responseVariances(simulated.counts, 0.5, r, w.low, w.high, pairWeights);
    TemplateNoise noise;
    for (double x : v.channels) noise.variance.push_back(scale * scale * x);
    noise.window = scale * scale * v.window;
    noise.pairs = v.pairs;
    t.goodness = goodnessOfFit(t.deviance, fitted, noise, fitFwhm ? 1 : 0);
    return t;
}

// Over many fits of spectra drawn from a known shape, the deviance averages what the fit says a
// correct model gives and scatters as much as it says: with a template of a quarter of the
// measured counts (its noise adds to the deviance), and one of ten times as many; with the
// scale alone and with the FWHM fitted too; over 100 channels of which a third hold a count or
// less (which give less than one each).
TEST(Goodness, ExpectedDevianceMatchesManyFitsOfDrawnSpectra)
{
    struct Case {
        double measured, simulated;
        bool fitFwhm;
    };
    for (const Case& k :
         {Case{20000.0, 5000.0, false}, Case{20000.0, 5000.0, true}, Case{3000.0, 30000.0, true}}) {
        std::mt19937 engine(2024);
        const int fits = 300;
        double sum = 0.0, sumSquares = 0.0, expected = 0.0, sd = 0.0, pValues = 0.0;
        for (int i = 0; i < fits; ++i) {
            const Trial t = oneFit(engine, k.measured, k.simulated, k.fitFwhm);
            sum += t.deviance;
            sumSquares += t.deviance * t.deviance;
            expected += t.goodness.expected / fits;
            sd += t.goodness.sd / fits;
            pValues += t.goodness.pValue / fits;
        }
        const double mean = sum / fits;
        const double spread = std::sqrt((sumSquares - sum * mean) / (fits - 1));
        const std::string label = std::to_string(static_cast<int>(k.measured)) + " measured, " +
                                  std::to_string(static_cast<int>(k.simulated)) + " simulated" +
                                  (k.fitFwhm ? " with the FWHM" : "");
        EXPECT_NEAR(mean, expected, 4.0 * spread / std::sqrt(fits))
            << label << ": sd " << spread << " said " << sd;
        // The sample sd of 300 values is known to about 4 %; leaving out the pairs of channels
        // that share deposits would make it some 16 % too small.
        EXPECT_NEAR(spread, sd, 0.1 * sd) << label;
        EXPECT_NEAR(pValues, 0.5, 4.0 * 0.289 / std::sqrt(fits)) << label;
    }
}

}  // namespace
