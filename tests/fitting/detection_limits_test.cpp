// The characteristic limits of ISO 11929 against their closed forms: an uncertainty that grows
// with the square root of the value (counting) and one with a relative part, whose detection
// limit vanishes when that part reaches 1 / k(1-beta); the best estimate and the coverage
// interval of the normal distribution truncated at 0.
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

#include "fitting/detection_limits.h"
#include "transport/source.h"

namespace {

TEST(DetectionLimits, NormalQuantiles)
{
    // Values of the standard normal distribution's tables.
    EXPECT_NEAR(normalQuantile(0.95), 1.6448536269514722, 1e-14);
    EXPECT_NEAR(normalQuantile(0.975), 1.959963984540054, 1e-14);
    EXPECT_NEAR(normalQuantile(0.5), 0.0, 1e-15);
    EXPECT_NEAR(normalQuantile(0.8413447460685429), 1.0, 1e-13);
    EXPECT_NEAR(normalQuantile(1e-10), -6.361340902404056, 1e-11);
    EXPECT_NEAR(normalQuantile(0.05), -normalQuantile(0.95), 1e-14);
}

TEST(DetectionLimits, ClosedForms)
{
    const double k = normalQuantile(0.95);
    {
        // u~^2(a) = u0^2 + c a (a count with its background): (a# - a*)^2 = k^2 (u0^2 + c a#)
        // gives a# = 2 a* + k^2 c for alpha = beta.
        const double u0 = 0.7, c = 0.3;
        const DetectionLimits d =
            detectionLimits([&](double a) { return std::sqrt(u0 * u0 + c * a); }, 0.05, 0.05);
        EXPECT_NEAR(d.threshold, k * u0, 1e-14);
        ASSERT_TRUE(d.limit.has_value()) << d.why;
        EXPECT_NEAR(*d.limit, 2.0 * k * u0 + k * k * c, 1e-9 * *d.limit);
        EXPECT_LT(d.iterations, 200);
    }
    {
        // u~^2(a) = u0^2 + r^2 a^2: a# = 2 a* / (1 - k^2 r^2).
        const double u0 = 2.0, r = 0.3;
        const DetectionLimits d = detectionLimits(
            [&](double a) { return std::sqrt(u0 * u0 + r * r * a * a); }, 0.05, 0.05);
        ASSERT_TRUE(d.limit.has_value());
        EXPECT_NEAR(*d.limit, 2.0 * k * u0 / (1.0 - k * k * r * r), 1e-9 * *d.limit);
    }
    {
        // A constant uncertainty and other probabilities: a* = k(1-alpha) u, a# = a* + k(1-beta) u.
        const DetectionLimits d = detectionLimits([](double) { return 3.0; }, 0.01, 0.2);
        EXPECT_NEAR(d.threshold, 3.0 * normalQuantile(0.99), 1e-13);
        EXPECT_NEAR(*d.limit, d.threshold + 3.0 * normalQuantile(0.8), 1e-9 * *d.limit);
    }
    {
        // A relative part at or beyond 1 / k(1-beta): no value is detected with 1 - beta.
        for (const double r : {1.0 / k * 1.02, 0.9, 5.0}) {
            const DetectionLimits d = detectionLimits(
                [&](double a) { return std::sqrt(1.0 + r * r * a * a); }, 0.05, 0.05);
            EXPECT_NEAR(d.threshold, k, 1e-14);
            EXPECT_FALSE(d.limit.has_value()) << r << ": " << *d.limit;
            EXPECT_EQ(d.why, "no detection limit: the uncertainty grows as fast as the activity "
                             "over k(1-beta) (a relative uncertainty of 1/k(1-beta) or more)");
        }
    }
    {
        // Just below the edge the limit exists, however far away.
        const double r = 0.999 / k;
        const DetectionLimits d =
            detectionLimits([&](double a) { return std::sqrt(1.0 + r * r * a * a); }, 0.05, 0.05);
        ASSERT_TRUE(d.limit.has_value());
        EXPECT_NEAR(*d.limit, 2.0 * k / (1.0 - k * k * r * r), 1e-8 * *d.limit);
    }
}

TEST(DetectionLimits, BestEstimateAndCoverageInterval)
{
    // y = 0: the normal distribution cut at 0 is the half-normal one, of mean sqrt(2 / pi) u and
    // variance (1 - 2 / pi) u^2.
    const double u = 0.25;
    const CoverageInterval zero = coverageInterval(0.0, u, 0.05);
    EXPECT_NEAR(zero.bestEstimate, std::sqrt(2.0 / std::numbers::pi) * u, 1e-15);
    EXPECT_NEAR(zero.bestEstimateSigma, std::sqrt(1.0 - 2.0 / std::numbers::pi) * u, 1e-15);
    // Far above 0 the cut does not matter: y +- 1.96 u.
    const CoverageInterval far = coverageInterval(10.0, 1.0, 0.05);
    EXPECT_NEAR(far.bestEstimate, 10.0, 1e-15);
    EXPECT_NEAR(far.bestEstimateSigma, 1.0, 1e-15);
    EXPECT_NEAR(far.lower, 10.0 - 1.959963984540054, 1e-12);
    EXPECT_NEAR(far.upper, 10.0 + 1.959963984540054, 1e-12);
    // Anywhere: the interval holds 1 - gamma of the cut distribution, gamma / 2 on each side.
    for (const double y : {-0.5, 0.0, 0.1, 0.4, 1.0})
        for (const double gamma : {0.05, 0.3}) {
            const CoverageInterval c = coverageInterval(y, u, gamma);
            const double inside = normalCdf((y - 0.0) / u);
            const double below = normalCdf((c.lower - y) / u) - normalCdf(-y / u);
            const double above = 1.0 - normalCdf((c.upper - y) / u);
            EXPECT_GT(c.lower, 0.0) << y;
            EXPECT_NEAR(below / inside, gamma / 2.0, 1e-12) << y << " " << gamma;
            EXPECT_NEAR(above / inside, gamma / 2.0, 1e-12) << y << " " << gamma;
            EXPECT_GT(c.bestEstimate, c.lower);
            EXPECT_LT(c.bestEstimate, c.upper);
        }
}

}  // namespace
