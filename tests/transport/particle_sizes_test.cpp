// Log-normal particle sizes: the distribution, lognorm.dat, the console lines and the rounding.
#include <array>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "common/random.h"
#include "transport/source.h"

#include "support/run_program.h"

namespace {

// The stream the tests of this file draw from, as a worker of the program owns its own.
RandomStream rng;

struct Sizes {
    SourceTables arrays;
    std::string out;
    std::string file;
};

/// Samples `n` sizes from seed `seed` with a histogram of `bins` lines, in a scratch folder.
Sizes sample(int n, float mean, float gstd, int bins, std::uint32_t seed)
{
    const std::array<std::uint32_t, 2> seeds{seed, seed};
    putSeed(rng, seeds);
    Sizes s;
    drawDecayDeviates(n, 'y', s.arrays, rng);
    const auto folder = makeScratchFolder("sizes");
    sampleParticleSizes(mean, gstd, n, static_cast<std::size_t>(bins), s.arrays,
                        folder / "lognorm.dat", bufferSink(s.out));
    s.file = readFile(folder / "lognorm.dat");
    std::filesystem::remove_all(folder);
    return s;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

TEST(ParticleSizes, DiametersHaveTheRequestedMeanAndGsd)
{
    const int n = 200000;
    const double mean = 20.0, gsd = 2.0;
    Sizes s = sample(n, 20.0f, 2.0f, 2000, 13);
    const double logGsd = std::log(gsd);
    const double sd = mean * std::sqrt(std::exp(logGsd * logGsd) - 1.0);
    EXPECT_NEAR(s.arrays.stdDiameter, sd, 1e-4 * sd);
    double sum = 0.0, sumLog = 0.0, sumLog2 = 0.0;
    for (float r : s.arrays.randomradius) {
        ASSERT_NEAR(r * 100.0f, std::round(r * 100.0f),
                    1e-3f * std::max(1.0f, r));  // multiples of 0.01
        const double d = 2.0 * r;
        sum += d;
        sumLog += std::log(d);
        sumLog2 += std::log(d) * std::log(d);
    }
    EXPECT_NEAR(sum / n, mean, 4 * sd / std::sqrt(n));
    const double logMean = sumLog / n;
    const double logSd = std::sqrt(sumLog2 / n - logMean * logMean);
    EXPECT_NEAR(logMean, std::log(mean) - logGsd * logGsd / 2, 4 * logGsd / std::sqrt(n));
    // The sample sd of a normal has a spread of sigma / sqrt(2n); the 0.01 um rounding adds little.
    EXPECT_NEAR(std::exp(logSd), gsd, gsd * (4 * logGsd / std::sqrt(2.0 * n) + 2e-4));
    // The histogram counts every diameter below the last bin, and the borrowed spectrum is zero
    // again.
    long long counted = 0;
    const auto rows = lines(s.file);
    ASSERT_EQ(rows.size(), 2000u);
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 8u);
        counted += std::stoll(row);
    }
    long long expected = 0;
    for (float r : s.arrays.randomradius) expected += 2.0f * r < 199.9f ? 1 : 0;
    EXPECT_NEAR(static_cast<double>(counted), static_cast<double>(expected),
                5.0);  // rounding at the edge
}

TEST(ParticleSizes, UnitGsdGivesOneDiameter)
{
    const int n = 40;
    Sizes s = sample(n, 2.0f, 1.0f, 30, 5);
    EXPECT_EQ(s.arrays.stdDiameter, 0.0f);
    for (float r : s.arrays.randomradius) EXPECT_FLOAT_EQ(r, 1.0f);
    const auto rows = lines(s.file);
    ASSERT_EQ(rows.size(), 30u);
    for (int j = 0; j < 30; ++j) EXPECT_EQ(rows[j], j == 20 ? "      40" : "       0") << j;
    const auto out = lines(s.out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_TRUE(out[0].starts_with(" Lognorm(1): Minimum diameter = 2") &&
                out[0].ends_with(" microm"))
        << out[0];
    EXPECT_EQ(out[0].substr(out[0].find('=')), out[1].substr(out[1].find('=')));
    EXPECT_EQ(out[2], " Lognorm(2): Minimum diameter = 2 microm");
    EXPECT_EQ(out[3], " Lognorm(2): Maximum diameter = 2 microm");
}

TEST(ParticleSizes, DiametersBeyondTheLastLineStayInTheRadii)
{
    Sizes s = sample(5, 10.0f, 1.0f, 50, 3);
    for (const auto& row : lines(s.file)) EXPECT_EQ(row, "       0");
    for (float r : s.arrays.randomradius) EXPECT_FLOAT_EQ(r, 5.0f);
}

TEST(ParticleSizes, NoDecaysWriteAnEmptyHistogramAndZeroExtremes)
{
    Sizes s = sample(0, 3.0f, 1.5f, 4, 1);
    EXPECT_EQ(s.file, "       0\n       0\n       0\n       0\n");
    EXPECT_EQ(s.out, " Lognorm(1): Minimum diameter = 0 microm\n"
                     " Lognorm(1): Maximum diameter = 0 microm\n"
                     " Lognorm(2): Minimum diameter = 0 microm\n"
                     " Lognorm(2): Maximum diameter = 0 microm\n");
}

TEST(ParticleSizes, ExtremesBeforeAndAfterRounding)
{
    Sizes s = sample(1000, 0.3f, 1.8f, 100, 21);
    // Recompute the extremes of the rounded radii and compare with the second pair of lines.
    float low = s.arrays.randomradius[0], high = low;
    for (float r : s.arrays.randomradius) {
        low = std::min(low, r);
        high = std::max(high, r);
    }
    const auto out = lines(s.out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_FLOAT_EQ(std::stof(out[2].substr(out[2].find('=') + 1)), 2.0f * low);
    EXPECT_FLOAT_EQ(std::stof(out[3].substr(out[3].find('=') + 1)), 2.0f * high);
    // Unrounded extremes lie within half a rounding step of the rounded ones.
    EXPECT_NEAR(std::stof(out[0].substr(out[0].find('=') + 1)), 2.0f * low, 0.01f + 1e-5f);
    EXPECT_NEAR(std::stof(out[1].substr(out[1].find('=') + 1)), 2.0f * high, 0.01f + 1e-5f);
}

}  // namespace
