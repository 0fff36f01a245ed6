// The spectrum, the detector's tail and resolution, and the binning of one registered decay.
#include <array>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>

#include "common/float_math.h"
#include "common/random.h"
#include "transport/source.h"

#include "support/stops.h"

namespace {

// The stream of decays the tests of this file follow, as a worker of the program owns its own.
DecayStream stream;
RandomStream& rng = stream.rng;

void seedBoth(std::uint32_t value)
{
    const std::array<std::uint32_t, 2> seed{value, value};
    putSeed(rng, seed);
}

/// A detector without tail; slopes as reciprocal widths.
DetectorParameters detectorWith(float fwhm, float totalFraction = 0.0f)
{
    DetectorParameters d;
    d.detFwhm = fwhm;
    d.totalFraction = totalFraction;
    d.lambda1 = 1.0f;
    d.lambda2 = 1.0f;
    d.lambda3 = 1.0f;
    return d;
}

DecayGeometry binning(float binWidth, float fwhm)
{
    DecayGeometry g;
    g.binWidth = binWidth;
    g.detFwhm = fwhm;
    return g;
}

TEST(Spectrum, ChannelCount)
{
    struct Case {
        float fwhm, binWidth, alphaEnergy;
        int channels;
    };
    const Case cases[] = {
        {20.0f, 1.0f, 5000.0f, 60 + 5000 + 50},
        {2.9f, 1.0f, 5485.6f, 3 * 2 + 5485 + 50},  // each quotient truncated on its own
        {0.0f, 2.5f, 5486.0f, 2194 + 50},
        {0.0f, 1.0f, -51.0f, 0},  // negative: no channels
        {0.0f, 1.0f, -50.0f, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(spectrumChannels(c.fwhm, c.binWidth, c.alphaEnergy), c.channels) << c.alphaEnergy;
    }
    std::vector<int> energysp(3, 9);
    createSpectrum(10.0f, 5.0f, 100.0f, energysp);
    EXPECT_EQ(energysp, std::vector<int>(6 + 20 + 50, 0));
}

TEST(SpectrumStops, ACountBeyondEveryIntegerGetsTheSameMessage)
{
    // A FWHM of 1e30 keV (1.00000002e30 as a float): the count is worked out without overflow and
    // named as it is.
    EXPECT_THAT(stopText([&] {
                    std::vector<int> energysp;
                    createSpectrum(1.0e30f, 1.0f, 5486.0f, energysp);
                }),
                testing::ContainsRegex(
                    "^ERROR: the spectrum would need 3.0000002e\\+30 channels \\(detector FWHM "
                    "1e\\+30 keV, bin "
                    "width 1 keV, highest alpha line 5486 keV\\); at most 10000000 are supported: "
                    "check the FWHM "
                    "\\(detector file record 3\\) and the bin width \\(deck record M12\\)$"));
    // A quotient beyond the float range.
    EXPECT_THAT(stopText([&] {
                    std::vector<int> energysp;
                    createSpectrum(3.0e38f, 0.011f, 5486.0f, energysp);
                }),
                testing::ContainsRegex("^ERROR: the spectrum would need more than 3.4028235e\\+38 "
                                       "channels \\(detector FWHM 3e\\+38 keV"));
    EXPECT_EQ(spectrumChannels(1.0e30f, 1.0f, 5486.0f), maxSpectrumChannels + 1);
    EXPECT_EQ(spectrumChannels(0.0f, 0.02f, 1.0e12f), maxSpectrumChannels + 1);
}

TEST(SpectrumStops, AnAbsurdChannelCountStopsWithTheValuesToCheck)
{
    // A FWHM typed as 99999999 keV would ask for 300 million channels.
    EXPECT_THAT(stopText([&] {
                    std::vector<int> energysp;
                    createSpectrum(99999999.0f, 1.0f, 6002.4f, energysp);
                }),
                testing::ContainsRegex("^ERROR: the spectrum would need 300006052 channels "
                                       "\\(detector FWHM 1e\\+08 keV, bin width 1 keV, "
                                       "highest alpha line 6002.4 keV\\); at most 10000000 are "
                                       "supported: check the FWHM \\(detector file "
                                       "record 3\\) and the bin width \\(deck record M12\\)$"));
    // The largest spectrum allowed is still made.
    std::vector<int> energysp;
    createSpectrum(0.0f, 1.0f, static_cast<float>(maxSpectrumChannels - 50), energysp);
    EXPECT_EQ(energysp.size(), static_cast<std::size_t>(maxSpectrumChannels));
}

TEST(DetectorTail, OutsideTheTailOnlyOneNumberIsDrawn)
{
    seedBoth(17);
    std::array<float, 4> scratch{};
    EXPECT_EQ(detectorTail(5000.0f, 0.1f, 0.1f, 0.1f, 1.0f, 1.0f, 0.0f, scratch, rng), 5000.0f);
    seedBoth(17);
    uniform(rng);
    const RandomStream after = rng;
    seedBoth(17);
    detectorTail(5000.0f, 0.1f, 0.1f, 0.1f, 1.0f, 1.0f, 0.0f, scratch, rng);
    EXPECT_EQ(rng.s1, after.s1);
}

TEST(DetectorTail, OnlyTheMiddleSlopeShiftsTheMeanByItsWidth)
{
    seedBoth(1234);
    const int n = 100000;
    const double width = 10.0;
    std::array<float, 4> scratch{};
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        // The other slopes would shift by 1000 keV: any use of them shows.
        const float e = detectorTail(5000.0f, 0.001f, 0.1f, 0.001f, 0.0f, 0.0f, 1.0f, scratch, rng);
        ASSERT_LE(e, 5000.0f);
        sum += 5000.0 - e;
    }
    EXPECT_NEAR(sum / n, width, 4 * width / std::sqrt(n));  // exponential: sd = mean
}

TEST(DetectorTail, SlopesAreChosenWithTheirWeights)
{
    // Weights 1 : 1 : 2 for widths 1, 10 and 100 keV, 30 % of the events in the tail.
    seedBoth(99);
    const int n = 200000;
    std::array<float, 4> scratch{};
    double sum = 0.0, sum2 = 0.0;
    int inTail = 0;
    for (int i = 0; i < n; ++i) {
        const double shift =
            5000.0 - detectorTail(5000.0f, 1.0f, 0.1f, 0.01f, 1.0f, 2.0f, 0.3f, scratch, rng);
        if (shift != 0.0) ++inTail;
        sum += shift;
        sum2 += shift * shift;
    }
    EXPECT_NEAR(inTail, 0.3 * n, 4 * std::sqrt(n * 0.3 * 0.7));
    // Per event: E = 0.3 * (0.25 * 1 + 0.25 * 10 + 0.5 * 100); E[X^2] = 0.3 * sum of w_k * 2
    // width_k^2.
    const double mean = 0.3 * 52.75;
    const double second = 0.3 * (0.25 * 2 + 0.25 * 200 + 0.5 * 20000);
    const double sd = std::sqrt(second - mean * mean);
    EXPECT_NEAR(sum / n, mean, 4 * sd / std::sqrt(n));
}

TEST(RecordDecay, WithoutResolutionALineLandsInItsChannel)
{
    seedBoth(42);
    Tally arrays;
    arrays.energysp.assign(6000, 0);
    for (int i = 0; i < 1000; ++i) {
        recordDecay(detectorWith(0.0f), binning(1.0f, 0.0f), nullptr, nullptr, 5100.0f, 100.0f,
                    stream, arrays);
    }
    EXPECT_EQ(arrays.energysp[4999], 1000);  // channel 5000
    EXPECT_EQ(arrays.totallyAbsorbed, 0);

    // 5 * binWidth lands in channel 5; just below one binWidth is channel 0, counted absorbed.
    Tally small;
    small.energysp.assign(10, 0);
    recordDecay(detectorWith(0.0f), binning(2.5f, 0.0f), nullptr, nullptr, 12.5f, 0.0f, stream,
                small);
    EXPECT_EQ(small.energysp[4], 1);
    recordDecay(detectorWith(0.0f), binning(2.5f, 0.0f), nullptr, nullptr, 2.4999f, 0.0f, stream,
                small);
    EXPECT_EQ(small.totallyAbsorbed, 1);
    // Beyond the last channel: not counted anywhere.
    recordDecay(detectorWith(0.0f), binning(2.5f, 0.0f), nullptr, nullptr, 27.5f, 0.0f, stream,
                small);
    recordDecay(detectorWith(0.0f), binning(2.5f, 0.0f), nullptr, nullptr, 25.0f, 0.0f, stream,
                small);
    EXPECT_EQ(small.totallyAbsorbed, 1);
    EXPECT_EQ(small.energysp[9], 1);
    int total = 0;
    for (int c : small.energysp) total += c;
    EXPECT_EQ(total, 2);
}

TEST(RecordDecay, FourNumbersPerDecayWithoutTailAndTheGaussianFromTheLastTwo)
{
    seedBoth(555);
    Tally arrays;
    arrays.energysp.assign(200, 0);
    recordDecay(detectorWith(20.0f), binning(1.0f, 20.0f), nullptr, nullptr, 100.0f, 0.0f, stream,
                arrays);
    seedBoth(555);
    float w[4];
    for (float& v : w) v = uniform(rng);
    const float g = std::sqrt(-2.0f * fmath::log(w[3])) * fmath::cosTurn(w[2]) * 20.0f / 2.355f;
    const int channel = static_cast<int>((100.0f - g) / 1.0f);
    EXPECT_EQ(arrays.energysp[channel - 1], 1);
    EXPECT_EQ(stream.scratch.response[0], w[0]);
    const float next = uniform(rng);  // the fifth number: nothing else was drawn
    seedBoth(555);
    for (int i = 0; i < 4; ++i) uniform(rng);
    EXPECT_EQ(next, uniform(rng));
}

TEST(RecordDecay, TheGaussianWidensALineToTheFwhm)
{
    seedBoth(2718);
    const int n = 100000;
    const float fwhm = 20.0f;
    Tally arrays;
    arrays.energysp.assign(6000, 0);
    for (int i = 0; i < n; ++i) {
        recordDecay(detectorWith(fwhm), binning(1.0f, fwhm), nullptr, nullptr, 5000.0f, 0.0f,
                    stream, arrays);
    }
    double sum = 0.0, sum2 = 0.0;
    for (int ch = 1; ch <= 6000; ++ch) {
        sum += static_cast<double>(arrays.energysp[ch - 1]) * ch;
        sum2 += static_cast<double>(arrays.energysp[ch - 1]) * ch * ch;
    }
    const double mean = sum / n;
    const double sd = std::sqrt(sum2 / n - mean * mean);
    const double sigma = fwhm / 2.355;
    // Truncation to channels lowers the mean by 1/2 and adds a variance of 1/12.
    EXPECT_NEAR(mean, 5000.0 - 0.5, 4 * sigma / std::sqrt(n));
    EXPECT_NEAR(sd, std::sqrt(sigma * sigma + 1.0 / 12.0), 4 * sigma / std::sqrt(2.0 * n));
}

TEST(CoincidenceHistogram, BinsTheCoincidentSum)
{
    LibraryLine line;
    line.lineEnergy = 5000.0f;
    LineTally counts;
    std::vector<int>& histogram = counts.coincidenceSpectrum;
    histogram.assign(4, 0);
    binCoincidentEnergy(histogram, 5000.0f, 5000.0001f,
                        1.0f);  // not above 0.0001 keV (in float: 5000 exactly)
    binCoincidentEnergy(histogram, 5000.0f, 5000.5f, 1.0f);  // bin 0
    binCoincidentEnergy(histogram, 5000.0f, 5003.9f, 1.0f);  // bin 3
    binCoincidentEnergy(histogram, 5000.0f, 5004.0f, 1.0f);  // beyond the last bin
    binCoincidentEnergy(histogram, 5000.0f, 4990.0f, 1.0f);  // backing loss: negative sum
    EXPECT_EQ(histogram, (std::vector<int>{1, 0, 0, 1}));

    std::vector<int> low(2, 0);
    binCoincidentEnergy(low, 10.0f, 10.00005f, 0.1f);  // not above 0.0001 keV
    binCoincidentEnergy(low, 10.0f, 10.0002f, 0.1f);
    EXPECT_EQ(low, (std::vector<int>{1, 0}));

    // recordDecay histograms only when the cascade ran, then bins the whole deposit.
    seedBoth(3);
    Tally arrays;
    arrays.energysp.assign(6000, 0);
    recordDecay(detectorWith(0.0f), binning(1.0f, 0.0f), &line, &counts, 5002.5f, 2.0f, stream,
                arrays);
    recordDecay(detectorWith(0.0f), binning(1.0f, 0.0f), nullptr, nullptr, 5002.5f, 2.0f, stream,
                arrays);
    EXPECT_EQ(histogram, (std::vector<int>{1, 0, 1, 1}));
    EXPECT_EQ(arrays.energysp[4999], 2);
}

}  // namespace
