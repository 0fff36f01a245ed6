// The computed response is the expectation of the per-hit sampling the run uses, and the
// pieces it is made of follow their closed forms.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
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
            integral += std::exp(-x / 10.0) / 10.0 * 0.5 * std::erfc(-(s + x) / (3.0 * std::numbers::sqrt2)) * dx;
        }
        const double expected = 0.6 * 0.5 * std::erfc(-s / (3.0 * std::numbers::sqrt2)) + 0.4 * integral;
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

// The expectation against the sampler itself: a million hits at one deposit, through the tail
// sampler and the Gaussian draw of the run, binned; every bin agrees with the computed
// response within 4 standard deviations, and the chi-square is what it should be.
TEST(Response, IsTheExpectationOfThePerHitSampling)
{
    const float fwhm = 12.0f, l1 = 8.0f, l2 = 25.0f, l3 = 90.0f, total = 0.3f, slow = 0.5f, slowest = 0.1f;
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
        const float e = detectorTail(static_cast<float>(deposit), 1.0f / l1, 1.0f / l2, 1.0f / l3, slow, slowest,
                                     total, scratch, rng);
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
