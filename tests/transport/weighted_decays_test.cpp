// Weighted decays on substreams of their own (the fit's simulations): the normal quantile, the
// log-normal diameters cut off at the cut-off, the places and weights of the decays against
// closed forms, and where each step of a decay starts in its substream.
#include <array>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>

#include "common/random.h"
#include "parallel/chunked_decays.h"
#include "transport/source.h"

namespace {

double normalCdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// Reference quantiles, and the distribution function (erfc) taken back to p over the whole range
// of p, the far tails included.
TEST(WeightedDecays, NormalQuantile)
{
    EXPECT_EQ(normalQuantile(0.5), 0.0);
    EXPECT_NEAR(normalQuantile(0.975), 1.959963984540054, 1e-14);
    EXPECT_NEAR(normalQuantile(0.15865525393145707), -1.0, 1e-14);
    EXPECT_NEAR(normalQuantile(1e-10), -6.361340902404056, 1e-12);
    for (const double p :
         {1e-300, 1e-20, 1e-6, 0.01, 0.02425, 0.0243, 0.3, 0.7, 0.97575, 0.99, 1.0 - 1e-9}) {
        const double x = normalQuantile(p);
        if (p < 0.5) {
            EXPECT_NEAR(normalCdf(x) / p, 1.0, 1e-12) << p;
        } else {
            EXPECT_NEAR(0.5 * std::erfc(x / std::sqrt(2.0)) / (1.0 - p), 1.0, 1e-7) << p;
        }
    }
}

/// E[d^k | d <= cut] of the log-normal diameters with log-median mu and log-sigma s.
double cutMoment(int k, double mu, double s, double cut)
{
    const double z = (std::log(cut) - mu) / s;
    return std::exp(k * mu + 0.5 * k * k * s * s) * normalCdf(z - k * s) / normalCdf(z);
}

// The diameters at evenly spread u have the moments of the log-normal distribution cut at the
// cut-off (first and third: the mean diameter and the volume that weighs a particle), none
// lies beyond the cut-off, and a distant cut-off leaves the deck's arithmetic mean. (Without a
// cut-off the third moment lies in the far tail, beyond what evenly spread u reach.)
TEST(WeightedDecays, DiametersFollowTheDistributionCutAtTheCutOff)
{
    struct Case {
        float mean, gstd, cutoffRadius;
    };
    for (const Case c :
         {Case{1.2f, 1.8f, 1.5f}, Case{0.8f, 1.6f, 1.0f}, Case{2.0f, 2.5f, 500.0f}}) {
        const DiameterDistribution d = diameterDistribution(c.mean, c.gstd, c.cutoffRadius);
        const double s = std::log(static_cast<double>(c.gstd));
        const double mu = std::log(static_cast<double>(c.mean)) - 0.5 * s * s;
        const double cut = 2.0 * c.cutoffRadius;
        EXPECT_NEAR(d.belowCutoff, normalCdf((std::log(cut) - mu) / s), 1e-12);
        const int n = 200000;
        double m1 = 0.0, m3 = 0.0, largest = 0.0;
        for (int j = 0; j < n; ++j) {
            const double diameter = cutDiameter(d, static_cast<float>((j + 0.5) / n));
            m1 += diameter / n;
            m3 += diameter * diameter * diameter / n;
            largest = std::max(largest, diameter);
        }
        EXPECT_NEAR(m1 / cutMoment(1, mu, s, cut), 1.0, 2e-4) << c.mean << " " << c.gstd;
        if (d.belowCutoff < 0.99) {
            EXPECT_NEAR(m3 / cutMoment(3, mu, s, cut), 1.0, 1e-3) << c.mean << " " << c.gstd;
        }
        EXPECT_LE(largest, cut * (1.0 + 1e-6));
    }
    EXPECT_NEAR(
        cutMoment(1, std::log(2.0) - 0.5 * std::pow(std::log(2.5), 2), std::log(2.5), 1000.0), 2.0,
        1e-9);
    // GSTD 1: every particle has the mean diameter, or none lies below a smaller cut-off.
    EXPECT_EQ(cutDiameter(diameterDistribution(1.5f, 1.0f, 1.0f), 0.3f), 1.5f);
    EXPECT_EQ(diameterDistribution(1.5f, 1.0f, 0.7f).belowCutoff, 0.0);
}

/// Weighted mean of `value` over `count` decays placed by `model`, with its standard error.
struct WeightedMean {
    double mean = 0.0, error = 0.0, weight = 0.0, decays = 0.0;
};
template <typename Value>
WeightedMean weightedMean(const WeightedSource& model, int count, Value value)
{
    RandomStream rng;
    putSeed(rng, std::array<std::uint32_t, 2>{4242u, 4242u});
    std::vector<std::pair<double, double>> samples;  // weight, value
    WeightedMean result;
    for (int i = 0; i < count; ++i) {
        ParticleCall call;
        const DecayWeight w = placeWeightedDecay(model, i, rng, call);
        samples.push_back({w.drawn, value(call)});
        result.weight += w.drawn;
        result.decays += w.decays;
    }
    for (const auto& [w, v] : samples) result.mean += w * v / result.weight;
    double spread = 0.0;
    for (const auto& [w, v] : samples) spread += w * w * (v - result.mean) * (v - result.mean);
    result.error = std::sqrt(spread) / result.weight;
    return result;
}

// A convex source without fluctuation: the local thickness grows linearly in rho^2 from 0.2 at
// the centre to 1.0 um at the rim, and a column holds decays in proportion to its thickness:
// weighted means E[M^2]/E[M] of the thickness, half that of the depth, E[s M]/E[M] of s =
// rho^2/R^2 (M uniform over s). Within 4 standard errors.
TEST(WeightedDecays, ConvexColumnsWeighByTheirThickness)
{
    WeightedSource model;
    model.distributed = true;
    model.sourceRadius = 8.0f;
    model.depth = DepthModel::convex;
    model.convexCentralThickness = 0.2f;
    model.convexSideThickness = 1.0f;
    model.convexCeiling = 1.0f;
    const double tc = 0.2, ts = 1.0, meanM = 0.5 * (tc + ts);
    const double thickness = (tc * tc + tc * ts + ts * ts) / 3.0 / meanM;
    const double rim = (0.5 * tc + (ts - tc) / 3.0) / meanM;
    const int n = 100000;
    const WeightedMean t =
        weightedMean(model, n, [](const ParticleCall& c) { return c.convexThickness; });
    EXPECT_LT(std::fabs(t.mean - thickness), 4.0 * t.error) << t.mean << " " << thickness;
    const WeightedMean z =
        weightedMean(model, n, [](const ParticleCall& c) { return c.centreDepth; });
    EXPECT_LT(std::fabs(z.mean - 0.5 * thickness), 4.0 * z.error) << z.mean;
    const WeightedMean s = weightedMean(model, n, [](const ParticleCall& c) {
        return (c.centreX * c.centreX + c.centreY * c.centreY) / 64.0;
    });
    EXPECT_LT(std::fabs(s.mean - rim), 4.0 * s.error) << s.mean << " " << rim;
    EXPECT_EQ(t.decays, n);
}

// An exponential profile of half-depth 1 um cut at 2 um, on 70 % of the decays: every other
// decay follows the profile (weight 2 f q, q the share of the profile above the bottom), the
// others lie on the surface (weight 2 (1 - f)); the profile's depths have the mean of the cut
// exponential, h - t e^(-t/h) / (1 - e^(-t/h)). A fraction of 1 puts every decay in the profile.
TEST(WeightedDecays, ExponentialProfileSharesTheDecaysWithTheSurface)
{
    WeightedSource model;
    model.distributed = true;
    model.sourceRadius = 8.0f;
    model.depth = DepthModel::exponential;
    model.thickness = 2.0f;
    model.expHalfDepth = 1.0f;
    model.expFraction = 0.7f;
    model.profileShare = static_cast<float>(1.0 - std::exp(-2.0));
    const double q = 1.0 - std::exp(-2.0);
    RandomStream rng;
    ParticleCall surface, deep;
    const DecayWeight even = placeWeightedDecay(model, 10, rng, surface);
    const DecayWeight odd = placeWeightedDecay(model, 11, rng, deep);
    EXPECT_NEAR(even.drawn, 2.0 * 0.3, 1e-6);
    EXPECT_EQ(surface.centreDepth, 0.0f);
    EXPECT_NEAR(odd.drawn, 2.0 * 0.7 * q, 1e-6);
    EXPECT_EQ(odd.decays, odd.drawn);
    const double cutMean = 1.0 - 2.0 * std::exp(-2.0) / q;
    const int n = 100000;
    const WeightedMean z =
        weightedMean(model, n, [](const ParticleCall& c) { return c.centreDepth; });
    const double expected = 0.7 * q * cutMean / (0.7 * q + 0.3);
    EXPECT_LT(std::fabs(z.mean - expected), 4.0 * z.error) << z.mean << " " << expected;
    EXPECT_NEAR(z.decays, n * (0.7 * q + 0.3), 1e-6 * n);
    model.expFraction = 1.0f;
    const WeightedMean all =
        weightedMean(model, n, [](const ParticleCall& c) { return c.centreDepth; });
    EXPECT_LT(std::fabs(all.mean - cutMean), 4.0 * all.error) << all.mean << " " << cutMean;
    EXPECT_NEAR(all.weight, n * q, 1e-6 * n);
}

// Log-normal particles weigh their volume; over many decays the weights average E[r^3] of the
// cut distribution, and the point of the disc is uniform over its area. The deck's single
// particle draws nothing and weighs 1.
TEST(WeightedDecays, ParticlesWeighTheirVolume)
{
    WeightedSource model;
    model.distributed = true;
    model.sourceRadius = 5.0f;
    model.thickness = 0.4f;
    model.lognormal = true;
    model.diameters = diameterDistribution(1.2f, 1.8f, 1.5f);
    const double s = std::log(1.8), mu = std::log(1.2) - 0.5 * s * s;
    const int n = 200000;
    const WeightedMean r2 = weightedMean(model, n, [](const ParticleCall& c) {
        return (c.centreX * c.centreX + c.centreY * c.centreY) / 25.0;
    });
    const double volume = cutMoment(3, mu, s, 3.0) / 8.0;
    EXPECT_NEAR(r2.weight / n / volume, 1.0, 0.02);
    EXPECT_EQ(r2.decays, n);
    // Unweighted, rho^2/R^2 is uniform: a weighted mean of it near 1/2 says the sizes do not
    // depend on the place.
    EXPECT_LT(std::fabs(r2.mean - 0.5), 4.0 * r2.error);
    const WeightedMean z =
        weightedMean(model, n, [](const ParticleCall& c) { return c.centreDepth; });
    EXPECT_LT(std::fabs(z.mean - 0.2), 4.0 * z.error);

    WeightedSource single;
    RandomStream rng;
    const RandomStream before = rng;
    ParticleCall call;
    call.centreX = 1.5f;
    const DecayWeight w = placeWeightedDecay(single, 7, rng, call);
    EXPECT_EQ(w.drawn, 1.0);
    EXPECT_EQ(call.centreX, 1.5f);
    EXPECT_EQ(rng.s1, before.s1);
}

// Step k of a decay starts k * 2^20 draws after the decay's start, layer j of the layers' step
// 2^10 draws after layer j - 1, whatever was drawn before; a stream without substreams of its
// own is left where it is.
TEST(WeightedDecays, EachStepStartsAtItsFixedOffset)
{
    DecayStream stream;
    putSeed(stream.rng, std::array<std::uint32_t, 2>{750u, 750u});
    const RandomStream start = stream.rng;
    startDecayStep(stream, DecayStep::response);
    EXPECT_EQ(stream.rng.s1, start.s1);

    stream.ownDecayStreams = true;
    stream.decayStart = start;
    struct Case {
        DecayStep step;
        std::size_t part;
        std::uint64_t offset;
    };
    const std::uint64_t step = std::uint64_t{1} << 20;
    const Case cases[] = {{DecayStep::source, 0, 0},
                          {DecayStep::point, 0, step},
                          {DecayStep::line, 0, 2 * step},
                          {DecayStep::layers, 0, 6 * step},
                          {DecayStep::layers, 3, 6 * step + 3 * 1024},
                          {DecayStep::deadLayer, 0, 7 * step},
                          {DecayStep::response, 0, 9 * step}};
    for (const Case& c : cases) {
        for (int i = 0; i < 37; ++i) uniform(stream.rng);  // what the step before drew
        startDecayStep(stream, c.step, c.part);
        const RandomStream expected = jumpAhead(start, c.offset);
        EXPECT_EQ(stream.rng.s1, expected.s1) << static_cast<int>(c.step) << " " << c.part;
        EXPECT_EQ(stream.rng.s2, expected.s2) << static_cast<int>(c.step) << " " << c.part;
    }
    // Beyond the layers' room a layer goes on where the one before left the stream.
    const RandomStream before = stream.rng;
    startDecayStep(stream, DecayStep::layers, 1024);
    EXPECT_EQ(stream.rng.s1, before.s1);
}

/// A run of weighted decays of log-normal particles (no material: every alpha arrives with its
/// line's energy) spread over a 1 mm disc under a detector of 5 mm radius at 10 mm.
void weightedRun(RunState& run, int decays)
{
    run.options.commonRandomNumbers = true;
    run.options.depositBinWidth = 1.0f;
    run.params.particleShape = 'b';
    run.params.distributeDecays = 'y';
    run.params.lognormalSizes = 'y';
    run.params.meanDiameter = 0.4f;
    run.params.gstd = 1.8f;
    run.params.cutoffRadius = 0.3f;
    run.params.sphericalShell = run.params.expDepth = run.params.convexSource = 'n';
    run.params.coincidences = run.params.backingPlate = run.params.emissionToCone = 'n';
    run.params.sourceRadius = 1.0f;
    run.params.totalDecays = decays;
    run.params.sdd = 10.0f;
    run.params.binWidth = 1.0f;
    run.params.integrationStep = 0.05f;
    run.params.alphaEnergy = 5000.0f;
    run.detector.detRadius = 5.0f;
    LibraryLine alpha;
    alpha.lineType = 'a';
    alpha.lineEnergy = 5000.0f;
    alpha.lineYield = 1.0f;
    run.library.lines.assign(1, alpha);
    run.library.numberOfLines = 1;
    putSeed(run.rng, std::array<std::uint32_t, 2>{321u, 321u});
}

// The one-stream run and the run in chunks follow the same decays on the same substreams and
// add their hits in the same order: the same histogram (the scale to the source's decays sums
// the weights chunk by chunk, so it may differ in the last digits), and every hit of the 5000 keV
// line weighs its particle's share of the volume of all of them.
TEST(WeightedDecays, OneStreamAndChunksGiveTheSameHistogram)
{
    RunState one, chunked;
    weightedRun(one, 10000);
    weightedRun(chunked, 10000);
    runDecays(one);
    runDecaysInChunks(chunked, 2);
    ASSERT_EQ(one.deposits.weights.size(), chunked.deposits.weights.size());
    EXPECT_EQ(one.deposits.decays, 10000.0);
    EXPECT_EQ(chunked.deposits.decays, 10000.0);
    for (std::size_t i = 0; i < one.deposits.weights.size(); ++i) {
        EXPECT_NEAR(one.deposits.weights[i], chunked.deposits.weights[i],
                    1e-12 * (1.0 + one.deposits.weights[i]))
            << i;
    }
    EXPECT_EQ(one.tally.detectorHits, chunked.tally.detectorHits);
    // Every hit lies at 5000 keV, between the centres of bins 4999 and 5000: half in each.
    const double total = one.deposits.weights[4999] + one.deposits.weights[5000];
    EXPECT_NEAR(one.deposits.weights[4999], 0.5 * total, 1e-9 * total);
    // Weights average 1 over the decays, so the hits weigh about as many as there are.
    EXPECT_NEAR(total / one.tally.detectorHits, 1.0, 0.25);
    EXPECT_LT(total * total /
                  (one.deposits.squaredWeights[4999] + one.deposits.squaredWeights[5000]),
              0.8 * one.tally.detectorHits);
}

}  // namespace
