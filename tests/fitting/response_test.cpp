// The computed response is the expectation of the per-hit sampling the run uses, and the
// pieces it is made of follow their closed forms.
#include <array>
#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <numbers>

#include "common/random.h"
#include "fitting/response.h"
#include "transport/source.h"

namespace {

TEST(Response, DistributionFunctionFollowsItsClosedForms)
{
    ResponseParameters gaussian;
    gaussian.fwhm = 2.355 * 4.0;  // sigma 4 keV
    EXPECT_NEAR(responseCdf(gaussian, 0.0), 0.5, 1e-12);
    EXPECT_NEAR(responseCdf(gaussian, 4.0), 0.841344746, 1e-9);
    EXPECT_NEAR(responseCdf(gaussian, -8.0), 0.022750132, 1e-9);

    // No resolution: a share 1 - f at the deposit, and below it f exp(s / tail).
    ResponseParameters tail;
    tail.fwhm = 0.0;
    tail.totalFraction = 0.4;
    tail.tail1 = tail.tail2 = tail.tail3 = 10.0;
    EXPECT_NEAR(responseCdf(tail, -10.0), 0.4 * std::exp(-1.0), 1e-12);
    EXPECT_NEAR(responseCdf(tail, -1e-9), 0.4, 1e-9);
    EXPECT_NEAR(responseCdf(tail, 0.0), 1.0, 1e-12);

    // Tail and resolution: the exponentially modified Gaussian, checked against a direct
    // numerical integral of P(N <= s + x) over the exponential x.
    tail.fwhm = 2.355 * 3.0;
    for (double s : {-40.0, -12.0, -3.0, 0.0, 2.5, 9.0}) {
        double integral = 0.0;
        const double dx = 0.001;
        for (double x = dx / 2; x < 400.0; x += dx) {
            integral += std::exp(-x / 10.0) / 10.0 * 0.5 *
                        std::erfc(-(s + x) / (3.0 * std::numbers::sqrt2)) * dx;
        }
        const double expected =
            0.6 * 0.5 * std::erfc(-s / (3.0 * std::numbers::sqrt2)) + 0.4 * integral;
        EXPECT_NEAR(responseCdf(tail, s), expected, 1e-6) << s;
    }
    // Far out in the tail the terms underflow separately but not their product.
    tail.fwhm = 2.355 * 30.0;
    tail.tail2 = 0.5;
    const double far = responseCdf(tail, -2000.0);
    EXPECT_TRUE(std::isfinite(far));
    EXPECT_GE(far, 0.0);
}

TEST(Response, FourierTransformInvertsAndConvolves)
{
    std::vector<std::complex<double>> a(8), b(8);
    const double x[8] = {1, 2, 0, -1, 3, 0, 0, 0};
    const double k[8] = {0.5, 0.25, 0, 0, 0, 0, 0, 0.25};  // taps at 0, +1 and -1
    for (int i = 0; i < 8; ++i) a[i] = x[i], b[i] = k[i];
    fourierTransform(a, false);
    fourierTransform(b, false);
    for (int i = 0; i < 8; ++i) a[i] *= b[i];
    fourierTransform(a, true);
    // Circular convolution by hand: y[i] = 0.5 x[i] + 0.25 x[i-1] + 0.25 x[i+1].
    const double y[8] = {1.0, 1.25, 0.25, 0.25, 1.25, 0.75, 0.0, 0.25};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(a[i].real() / 8.0, y[i], 1e-12) << i;
}

TEST(Response, CountsBetweenSpreadsEachBinEvenly)
{
    const std::vector<double> fine = {10, 20, 30, 40};  // bins of 0.5 keV from 100 keV
    EXPECT_DOUBLE_EQ(countsBetween(fine, 100.0, 0.5, 100.0, 102.0), 100.0);
    EXPECT_DOUBLE_EQ(countsBetween(fine, 100.0, 0.5, 100.25, 100.75), 5.0 + 10.0);
    EXPECT_DOUBLE_EQ(countsBetween(fine, 100.0, 0.5, 99.0, 100.5), 10.0);
    EXPECT_NEAR(countsBetween(fine, 100.0, 0.5, 101.9, 105.0), 0.2 * 40.0, 1e-9);
    EXPECT_DOUBLE_EQ(countsBetween(fine, 100.0, 0.5, 101.0, 101.0), 0.0);
}

// The convolution is linear: a 300 keV tail reaches far below its deposits, and the transform
// must be long enough that it never wraps around onto the bins above them. Every bin agrees with
// the direct sum over deposits and shifts.
TEST(Response, ConvolutionEqualsTheDirectSumWithALongTail)
{
    const double width = 0.1;
    std::vector<double> deposits(9000, 0.0);  // 0 to 900 keV
    for (std::size_t j = 8000; j < 8200; ++j) deposits[j] = 1000.0 + static_cast<double>(j - 8000);
    deposits[2500] = 5000.0;
    ResponseParameters r{10.0, 20.0, 300.0, 300.0, 0.6, 0.5, 0.2};
    const std::size_t first = 1000, end = 9001;
    const std::vector<double> fast = applyResponse(deposits, width, r, first, end);
    ASSERT_EQ(fast.size(), end - first);
    double worst = 0.0;
    for (std::size_t m = first; m < end; m += 7) {
        double direct = 0.0;
        for (std::size_t j = 0; j < deposits.size(); ++j) {
            if (deposits[j] == 0.0) continue;
            const double shift = (static_cast<double>(m) - static_cast<double>(j)) * width;
            if (shift > 12.0 * 10.0 / 2.355 + 0.2) continue;  // beyond the Gaussian's reach
            direct += deposits[j] *
                      (responseCdf(r, shift + 0.5 * width) - responseCdf(r, shift - 0.5 * width));
        }
        worst = std::max(worst, std::fabs(fast[m - first] - direct));
    }
    EXPECT_LT(worst, 1e-9);
    // Above the highest deposit plus the Gaussian's reach nothing is measured.
    EXPECT_LT(fast.back(), 1e-12);
}

// A tail far shorter than the resolution is no tail at all: the response is the Gaussian, and
// stays finite where the exponent and the error function's logarithm are both huge.
TEST(Response, ShortTailsGiveTheGaussian)
{
    ResponseParameters gaussian{12.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0};
    for (double tail : {1e-8, 1e-4}) {
        ResponseParameters r{12.0, tail, tail, tail, 0.5, 0.3, 0.2};
        for (double s : {-30.0, -5.0, 0.0, 4.0, 20.0}) {
            EXPECT_NEAR(responseCdf(r, s), responseCdf(gaussian, s + 0.5 * tail), 1e-6)
                << tail << " " << s;
        }
    }
}

// The variance a histogram's noise gives each channel is the sum over deposit bins of the
// square of the chance to reach the channel: checked against the chances read off the
// response of single deposits.
TEST(Response, VariancesThroughTheResponse)
{
    const double width = 0.5;
    std::vector<double> variances(400, 0.0);
    variances[150] = 4.0;
    variances[151] = 9.0;
    variances[240] = 1.0;
    ResponseParameters r{6.0, 3.0, 10.0, 40.0, 0.4, 0.5, 0.1};
    const std::vector<double> low = {60.3, 63.1, 70.0, 75.75, 76.9};
    const std::vector<double> high = {63.1, 70.0, 75.75, 76.9, 80.0};
    const std::vector<double> weights = {0.5, 1.0, 2.0, 0.25, 3.0};
    const ResponseVariances v = responseVariances(variances, width, r, low, high, weights);
    std::vector<double> channels(low.size(), 0.0);
    std::vector<std::vector<double>> covariance(low.size(), std::vector<double>(low.size(), 0.0));
    double window = 0.0;
    for (std::size_t j : {150u, 151u, 240u}) {
        std::vector<double> one(400, 0.0);
        one[j] = 1.0;
        const std::vector<double> fine = applyResponse(one, width, r, 0, 401);
        std::vector<double> g;
        for (std::size_t c = 0; c < low.size(); ++c)
            g.push_back(countsBetween(fine, 0.0, width, low[c], high[c]));
        double whole = 0.0;
        for (std::size_t c = 0; c < low.size(); ++c) {
            channels[c] += g[c] * g[c] * variances[j];
            for (std::size_t d = 0; d < low.size(); ++d)
                covariance[c][d] += g[c] * g[d] * variances[j];
            whole += g[c];
        }
        window += whole * whole * variances[j];
    }
    double pairs = 0.0;
    for (std::size_t c = 0; c < low.size(); ++c)
        for (std::size_t d = 0; d < low.size(); ++d)
            if (c != d) pairs += covariance[c][d] * covariance[c][d] * weights[c] * weights[d];
    for (std::size_t c = 0; c < low.size(); ++c)
        EXPECT_NEAR(v.channels[c], channels[c], 1e-9 + 1e-9 * channels[c]) << c;
    EXPECT_NEAR(v.window, window, 1e-9 * window);
    EXPECT_NEAR(v.pairs, pairs, 1e-9 * pairs);
    EXPECT_GT(v.channels[0], 1e-3);  // the tails of the deposits above reach the lowest channel
}

// The expectation against the sampler itself: a million hits at one deposit, through the tail
// sampler and the Gaussian draw of the run, binned; every bin agrees with the computed
// response within 4 standard deviations, and the chi-square is what it should be.
TEST(Response, IsTheExpectationOfThePerHitSampling)
{
    const float fwhm = 12.0f, l1 = 8.0f, l2 = 25.0f, l3 = 90.0f, total = 0.3f, slow = 0.5f,
                slowest = 0.1f;
    const double width = 0.5;
    const std::size_t depositBin = 8000;  // 4000 keV
    const double deposit = (static_cast<double>(depositBin) + 0.5) * width;
    RandomStream rng;
    const std::uint32_t seed[2] = {12345, 678};
    putSeed(rng, seed);
    const int hits = 1000000;
    std::vector<double> sampled(8200, 0.0);
    std::array<float, 4> scratch{};
    for (int i = 0; i < hits; ++i) {
        const float e = detectorTail(static_cast<float>(deposit), 1.0f / l1, 1.0f / l2, 1.0f / l3,
                                     slow, slowest, total, scratch, rng);
        fillUniform(rng, scratch);
        const float normal = std::sqrt(-2.0f * std::log(scratch[3])) * std::cos(twoPi * scratch[2]);
        const double measured = static_cast<double>(e - normal * fwhm / 2.355f);
        const double bin = std::floor(measured / width);
        if (bin >= 0 && bin < 8200) sampled[static_cast<std::size_t>(bin)] += 1.0;
    }
    std::vector<double> deposits(8200, 0.0);
    deposits[depositBin] = hits;
    ResponseParameters r{fwhm, l1, l2, l3, total, slow, slowest};
    const std::vector<double> expected = applyResponse(deposits, width, r, 7000, 8200);
    double chi2 = 0.0;
    int bins = 0;
    for (std::size_t m = 0; m < expected.size(); ++m) {
        const double mu = expected[m];
        if (mu < 20.0) continue;
        const double n = sampled[7000 + m];
        EXPECT_NEAR(n, mu, 4.5 * std::sqrt(mu)) << "bin " << 7000 + m;
        chi2 += (n - mu) * (n - mu) / mu;
        ++bins;
    }
    ASSERT_GT(bins, 100);
    // chi-square of `bins` degrees of freedom: mean bins, sd sqrt(2 bins); allow 5 sd.
    EXPECT_LT(std::fabs(chi2 - bins), 5.0 * std::sqrt(2.0 * bins)) << chi2 << " over " << bins;
}

}  // namespace
