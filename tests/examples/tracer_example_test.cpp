// The measured spectra of examples/fit-plutonium-tracer and fit-polonium-tracer hold what their
// READMEs say: the channels, times and calibration they were written with, and as many counts as
// the activities on the disc (decayed from their dates for polonium), the live time and the
// geometry's solid angle give.
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

#include "spectrum/spectrum.h"

namespace {

/// Share of the decays of a uniform disc source (radius `source`) whose alphas, emitted
/// isotropically, reach a coaxial disc detector (radius `detector`) at distance `height`: the
/// solid angle of the detector seen from each point of the source, over 4 pi, averaged over
/// the source's area. Midpoint sums in polar coordinates on both discs.
double discToDiscFraction(double source, double detector, double height)
{
    constexpr int rings = 60, radii = 400, angles = 400;
    double average = 0.0;
    for (int i = 0; i < rings; ++i) {
        const double rho = source * (i + 0.5) / rings;
        double omega = 0.0;
        for (int j = 0; j < radii; ++j) {
            const double r = detector * (j + 0.5) / radii;
            for (int k = 0; k < angles; ++k) {
                const double phi =
                    std::numbers::pi * (k + 0.5) / angles;  // the other half by symmetry
                const double d2 =
                    height * height + r * r + rho * rho - 2.0 * r * rho * std::cos(phi);
                omega += height * r / (d2 * std::sqrt(d2));
            }
        }
        omega *= 2.0 * (detector / radii) * (std::numbers::pi / angles);
        average +=
            omega / (4.0 * std::numbers::pi) * 2.0 * rho / (source * source) * (source / rings);
    }
    return average;
}

TEST(TracerExample, MeasuredSpectrumHoldsWhatItsReadmeSays)
{
    const Spectrum s = readSpectrumFile(std::string(ALPHASIM_SOURCE_DIR) +
                                        "/examples/fit-plutonium-tracer/measured.n42");
    EXPECT_EQ(s.counts.size(), 1024u);
    ASSERT_TRUE(s.liveTime.has_value());
    EXPECT_EQ(*s.liveTime, 500000.0);
    EXPECT_EQ(s.realTime, s.liveTime);
    // The truth is 3600 + 2 i keV: the file reads 3 keV high.
    ASSERT_GE(s.calibration.size(), 2u);
    EXPECT_EQ(s.calibration[0], 3603.0);
    EXPECT_EQ(s.calibration[1], 2.0);
    for (std::size_t k = 2; k < s.calibration.size(); ++k) EXPECT_EQ(s.calibration[k], 0.0);
    EXPECT_TRUE(s.warnings.empty());
    EXPECT_EQ(totalCounts(s), 10811.0);

    // The counts are Poisson with mean recovery x live time x sum of activities x the share of
    // decays that reach the detector, plus the background of 5e-8 counts per keV and second
    // over the 2048 keV of the file. Within 4 standard deviations.
    const double fraction = discToDiscFraction(8.0, 11.97, 5.0);
    EXPECT_NEAR(fraction, 0.2802, 0.003) << "alphasim's own solid-angle estimate for the deck";
    const double activities = 0.050 + 0.020 + 0.006 + 0.004 + 0.010;  // Bq
    const double expected = 0.85 * 500000.0 * activities * fraction + 5e-8 * 2048.0 * 500000.0;
    EXPECT_NEAR(totalCounts(s), expected, 4.0 * std::sqrt(expected));
}

TEST(TracerExample, ThePoloniumSpectrumHoldsWhatItsReadmeSays)
{
    const Spectrum s = readSpectrumFile(std::string(ALPHASIM_SOURCE_DIR) +
                                        "/examples/fit-polonium-tracer/measured.n42");
    EXPECT_EQ(s.counts.size(), 1024u);
    EXPECT_EQ(s.liveTime, 259200.0);
    EXPECT_EQ(s.realTime, 259260.0);
    EXPECT_EQ(s.startTime, "2024-03-01T10:00:00");
    ASSERT_GE(s.calibration.size(), 2u);
    EXPECT_EQ(s.calibration[0], 3600.0);
    EXPECT_EQ(s.calibration[1], 2.0);
    EXPECT_TRUE(s.warnings.empty());
    EXPECT_EQ(totalCounts(s), 2731.0);

    // Alpha decays on the disc during the live part of the count: recovery 0.8 x branch x the
    // integral of A exp(-lambda t) over the count, from each activity's date (the certificate's,
    // 274 d 10 h before the count, for Po-209 and Po-208; the sampling's, 10 d 2 h before, for
    // Po-210).
    const double live = 259200.0, real = 259260.0;
    const struct {
        double activity, halfLife, elapsed, branch;
    } nuclides[] = {{0.0500, 124 * 31556926.0, 23709600.0, 0.99546},
                    {0.0002, 2.898 * 31556926.0, 23709600.0, 0.999958},
                    {0.00002, 138.3763 * 86400.0, 871200.0, 1.0}};
    double decays = 0.0;
    for (const auto& n : nuclides) {
        const double lambda = std::numbers::ln2 / n.halfLife;
        decays += 0.8 * n.branch * live / real * n.activity *
                  (std::exp(-lambda * n.elapsed) - std::exp(-lambda * (n.elapsed + real))) / lambda;
    }
    const double fraction = discToDiscFraction(10.0, 11.97, 5.0);
    const double expected = decays * fraction + 1e-7 * 2048.0 * live;
    EXPECT_NEAR(totalCounts(s), expected, 4.0 * std::sqrt(expected));
}

}  // namespace
