// The solid-angle estimate: agreement with closed forms and numerical integrals, its printed
// lines, its draw order and the stops that keep it from looping forever.
#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <string>

#include "common/random.h"
#include "transport/solid_angle.h"

#include "support/stops.h"

namespace {

// The stream the tests of this file draw from, as a worker of the program owns its own.
RandomStream rng;

constexpr float det450Radius = 11.9683f;  // mm, a 450 mm2 detector

EstimateRequest pointRequest(float x, float y, float detRadius, float sdd, float target)
{
    EstimateRequest r;
    r.wanted = true;
    r.pointSource = true;
    r.pointX = x;
    r.pointY = y;
    r.detRadius = detRadius;
    r.sdd = sdd;
    r.targetRelError = target;
    return r;
}

EstimateRequest discRequest(float sourceRadius, float offset, float detRadius, float sdd,
                            float target)
{
    EstimateRequest r;
    r.wanted = true;
    r.pointSource = false;
    r.sourceRadius = sourceRadius;
    r.sourceOffset = offset;
    r.detRadius = detRadius;
    r.sdd = sdd;
    r.targetRelError = target;
    return r;
}

SolidAngleEstimate runEstimate(const EstimateRequest& request, std::uint32_t seedValue,
                               std::string* out = nullptr, int trialLimit = solidAngleTrialLimit)
{
    std::array<std::uint32_t, 2> seed{};
    std::string printed;
    const SolidAngleEstimate result =
        estimateSolidAngle(request, rng, seed, seedValue, bufferSink(printed), trialLimit);
    if (out != nullptr) *out = printed;
    return result;
}

// Fraction of 4 pi under which a disc of radius R centred on the axis at height d is seen from a
// point at distance s from the axis: (1/4pi) * integral over the disc of d / dist^3, midpoint rule
// in polar coordinates around the disc centre.
double pointFraction(double s, double detRadius, double d, int n = 300)
{
    const int nRho = n;
    const int nPhi = n;  // over 0..pi, doubled by symmetry
    const double dRho = detRadius / nRho;
    const double dPhi = std::numbers::pi / nPhi;
    double sum = 0.0;
    for (int i = 0; i < nRho; ++i) {
        const double rho = (i + 0.5) * dRho;
        for (int j = 0; j < nPhi; ++j) {
            const double phi = (j + 0.5) * dPhi;
            const double dist2 = d * d + rho * rho + s * s - 2.0 * rho * s * std::cos(phi);
            sum += d / (dist2 * std::sqrt(dist2)) * rho;
        }
    }
    return 2.0 * sum * dRho * dPhi / (4.0 * std::numbers::pi);
}

// The same, averaged over a uniformly active disc of radius a whose centre is `offset` off axis
// (coarser grids off axis keep the test quick; they stay within 3e-5 of a fine grid).
double discFraction(double a, double offset, double detRadius, double d)
{
    const int nR = offset == 0.0 ? 40 : 20;
    const int nPsi = 20;  // over 0..pi, by symmetry about the x axis
    const int n = offset == 0.0 ? 300 : 150;
    double sum = 0.0;
    double weight = 0.0;
    for (int i = 0; i < nR; ++i) {
        const double r = (i + 0.5) * a / nR;
        for (int j = 0; j < (offset == 0.0 ? 1 : nPsi); ++j) {
            const double psi = (j + 0.5) * std::numbers::pi / nPsi;
            const double x = r * std::cos(psi) + offset;
            const double y = r * std::sin(psi);
            sum += pointFraction(std::hypot(x, y), detRadius, d, n) * r;
            weight += r;
        }
    }
    return sum / weight;
}

double onAxisPoint(double d, double detRadius)
{
    return (1.0 - d / std::sqrt(d * d + detRadius * detRadius)) / 2.0;
}

TEST(SolidAngleReference, TheTestIntegralsReproduceThePublishedFractions)
{
    EXPECT_NEAR(pointFraction(0.0, det450Radius, 5.0), 0.30726, 2e-5);
    EXPECT_NEAR(pointFraction(0.0, det450Radius, 10.0), 0.17941, 2e-5);
    EXPECT_NEAR(pointFraction(0.0, 1.0, 1.0), 0.146447, 2e-5);
    EXPECT_NEAR(discFraction(10.0, 0.0, det450Radius, 5.0), 0.26098, 5e-5);
    EXPECT_NEAR(discFraction(10.0, 0.0, det450Radius, 10.0), 0.15081, 5e-5);
    EXPECT_NEAR(discFraction(1.0, 0.0, 1.0, 1.0), 0.116105, 5e-5);
}

struct GeometryCase {
    const char* name;
    EstimateRequest request;
    double exact;
};

TEST(SolidAngle, AgreesWithExactFractionsWithinThreeReportedDeviations)
{
    const GeometryCase cases[] = {
        {"point at 5 mm", pointRequest(0, 0, det450Radius, 5, 0.4f), 0.30726},
        {"point at 10 mm", pointRequest(0, 0, det450Radius, 10, 0.4f), 0.17941},
        {"point, radius 1 at 1", pointRequest(0, 0, 1, 1, 0.4f), onAxisPoint(1.0, 1.0)},
        {"point off axis", pointRequest(3, 4, det450Radius, 5, 0.4f),
         pointFraction(5.0, det450Radius, 5.0)},
        {"point outside the detector", pointRequest(15, 0, 5, 3, 1.0f),
         pointFraction(15.0, 5.0, 3.0)},
        {"disc at 5 mm", discRequest(10, 0, det450Radius, 5, 0.4f), 0.26098},
        {"disc at 10 mm", discRequest(10, 0, det450Radius, 10, 0.4f), 0.15081},
        {"disc radius 1 at 1", discRequest(1, 0, 1, 1, 0.4f), 0.116105},
        {"disc off axis", discRequest(5, 6, det450Radius, 4, 0.5f),
         discFraction(5.0, 6.0, det450Radius, 4.0)},
    };
    std::uint32_t seed = 101;
    for (const auto& c : cases) {
        const SolidAngleEstimate e = runEstimate(c.request, seed++);
        const double sigma =
            e.solidAngleFractionError / 100.0;  // the error is % times the fraction
        EXPECT_GT(sigma, 0.0) << c.name;
        EXPECT_LT(sigma / e.solidAngleFraction * 100.0, c.request.targetRelError) << c.name;
        EXPECT_NEAR(e.solidAngleFraction, c.exact, 3.0 * sigma) << c.name;
    }
}

TEST(SolidAngle, SmallFractionKeepsSamplingUntilTheTargetIsMet)
{
    // About one trial in 800 hits: most runs see no hit in their first 100 trials, which must
    // not end an estimate that is merely slow.
    const EstimateRequest request = pointRequest(0, 0, 1, 20, 5.0f);
    const SolidAngleEstimate e = runEstimate(request, 7);
    EXPECT_NEAR(e.solidAngleFraction, onAxisPoint(20.0, 1.0),
                3.0 * e.solidAngleFractionError / 100.0);
    EXPECT_GT(e.trials, 100000);
}

TEST(SolidAngle, DetectorInTheSourcePlaneIsHitEveryTrial)
{
    std::string out;
    const SolidAngleEstimate e = runEstimate(pointRequest(0, 0, 10, 0, 1.0f), 750, &out);
    EXPECT_EQ(e.trials, 101);
    EXPECT_FLOAT_EQ(e.solidAngleFraction, 0.5f);
    EXPECT_FLOAT_EQ(e.solidAngleFractionError, 0.0f);
    EXPECT_EQ(out, "\n"
                   "Point source:\n"
                   "Det. radius and dist.:  10.00  0.00\n"
                   "fraction of s.a., trials: 0.50000      101\n"
                   "Standard deviation: 0.00000%\n"
                   "\n");
}

TEST(SolidAngle, DetectorInTheSourcePlaneCountsTheOverlapOfANegativeRadiusDisc)
{
    // A source radius written as -5 samples the same disc as 5. Offset 9.9 leaves a sliver of
    // overlap with a detector of radius 5 in the source plane, so most runs see no hit in their
    // first 100 trials: the estimate must go on, not stop as if no hit were possible.
    const double r = 5.0;
    const double d = 9.9;
    const double lens =
        2.0 * r * r * std::acos(d / (2.0 * r)) - 0.5 * d * std::sqrt(4.0 * r * r - d * d);
    const double exact = lens / (std::numbers::pi * r * r) / 2.0;
    for (const float sourceRadius : {-5.0f, 5.0f}) {
        const SolidAngleEstimate e =
            runEstimate(discRequest(sourceRadius, 9.9f, 5.0f, 0.0f, 10.0f), 3);
        EXPECT_NEAR(e.solidAngleFraction, exact, 3.0 * e.solidAngleFractionError / 100.0)
            << sourceRadius;
    }
}

TEST(SolidAngle, EveryTrialDrawsFourNumbersAfterSeeding)
{
    // Seeding uses the seed value; then 101 trials of four draws each, for a point source too.
    runEstimate(pointRequest(0, 0, 10, 0, 1.0f), 750);
    const RandomStream after = rng;
    const std::array<std::uint32_t, 2> seed{750, 750};
    putSeed(rng, seed);
    for (int i = 0; i < 4 * 101; ++i) uniform(rng);
    EXPECT_EQ(rng.s1, after.s1);
    EXPECT_EQ(rng.s2, after.s2);
}

TEST(SolidAngle, DiscResultLinesAndProgressLine)
{
    std::string out;
    const SolidAngleEstimate e =
        runEstimate(discRequest(10, 2.5f, det450Radius, 5, 0.25f), 42, &out);
    ASSERT_GT(e.trials, 100000);
    EXPECT_EQ(out.rfind(" 100000 ", 0), 0u)
        << out.substr(0, 80);  // the first line is the first progress line
    const std::string tail =
        "\nSource rad., offset, det. rad. and dist.:  10.00  2.50 11.97  5.00\n";
    EXPECT_NE(out.find(tail), std::string::npos) << out;
    EXPECT_EQ(out.find("Point source:"), std::string::npos);
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, "%7.5f", static_cast<double>(e.solidAngleFraction));
    char trials[16];
    std::snprintf(trials, sizeof trials, "%8d", e.trials);
    EXPECT_NE(out.find("fraction of s.a., trials: " + std::string(fraction) + " " + trials + "\n"),
              std::string::npos);
    EXPECT_TRUE(out.ends_with("%\n\n"));
}

TEST(SolidAngle, StopsInsteadOfLoopingForever)
{
    std::array<std::uint32_t, 2> seed{};
    EXPECT_THAT(stopText([&] {
                    estimateSolidAngle(pointRequest(0, 0, 0, 5, 1.0f), rng, seed, 1u, noLines);
                }),
                testing::ContainsRegex(
                    "ERROR: solid-angle estimate: no trial hit the detector in 100 trials"));
    // In the detector plane a source point outside the detector can never hit.
    EXPECT_THAT(stopText([&] {
                    estimateSolidAngle(pointRequest(20, 0, 10, 0, 1.0f), rng, seed, 1u, noLines);
                }),
                testing::ContainsRegex("no trial hit the detector in 100 trials"));
    EXPECT_THAT(stopText([&] {
                    estimateSolidAngle(discRequest(2, 15, 10, 0, 1.0f), rng, seed, 1u, noLines);
                }),
                testing::ContainsRegex("no trial hit the detector in 100 trials"));
    EXPECT_THAT(stopText([&] {
                    estimateSolidAngle(pointRequest(0, 0, 10, 5, 0.0f), rng, seed, 1u, noLines);
                }),
                testing::ContainsRegex(
                    "ERROR: solid-angle estimate: the target relative error must be positive"));
    EXPECT_THAT(stopText([&] {
                    estimateSolidAngle(pointRequest(0, 0, 10, 5, -1.0f), rng, seed, 1u, noLines);
                }),
                testing::ContainsRegex("the target relative error must be positive"));
    EXPECT_THAT(stopText([&] {
                    estimateSolidAngle(pointRequest(0, 0, 10, 5, 1e-6f), rng, seed, 1u, noLines,
                                       1000);
                }),
                testing::ContainsRegex("ERROR: solid-angle estimate: the target relative error was "
                                       "not reached in 1000 trials"));
    // A detector practically out of sight (a distance typed as 1e30 mm) is given up after the
    // no-hit limit instead of running to the trial bound.
    EXPECT_THAT(stopText([&] {
                    estimateSolidAngle(pointRequest(0, 0, 10, 1e30f, 1.0f), rng, seed, 1u, noLines,
                                       solidAngleTrialLimit, 2000);
                }),
                testing::ContainsRegex("^ERROR: solid-angle estimate: no trial hit the detector in "
                                       "2000 trials \\(the fraction is below "
                                       "0.0015\\): check the geometry$"));
    // Its progress lines, before any hit, say so rather than print an undefined error.
    std::string lines;
    EXPECT_THAT(stopText([&] {
                    estimateSolidAngle(pointRequest(0, 0, 10, 1e30f, 1.0f), rng, seed, 1u,
                                       bufferSink(lines), solidAngleTrialLimit, 200000);
                }),
                testing::StartsWith(
                    "ERROR: solid-angle estimate: no trial hit the detector in 200000 trials"));
    EXPECT_EQ(lines, " 100000 0 (no hit yet: no relative error)\n"
                     " 200000 0 (no hit yet: no relative error)\n");
}

}  // namespace
