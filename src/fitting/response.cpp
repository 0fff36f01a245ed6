// response.cpp: the expected detector response, computed instead of sampled.
#include "fitting/response.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double fwhmPerSigma = 2.355;  // as the per-hit sampling converts the FWHM

/// Standard normal distribution function.
double normalCdf(double x) { return 0.5 * std::erfc(-x / std::numbers::sqrt2); }

/// exp(b^2) erfc(b) for b >= 0, also where exp(b^2) overflows.
double scaledErfc(double b)
{
    if (b < 25.0) return std::exp(b * b) * std::erfc(b);
    // Asymptotic series: erfc(b) = exp(-b^2) / (b sqrt(pi)) (1 - 1/(2b^2) + 3/(4b^4) - ...).
    const double b2 = b * b;
    return (1.0 - 0.5 / b2 + 0.75 / (b2 * b2)) / (b * std::sqrt(std::numbers::pi));
}

/// P(N - X <= s) - P(N <= s) for N Gaussian (sigma) and X exponential of mean `tail`:
/// exp(s/tail + sigma^2/(2 tail^2)) Phi(-s/sigma - sigma/tail).
double tailTerm(double shift, double sigma, double tail)
{
    if (sigma <= 0.0) return shift < 0.0 ? std::exp(shift / tail) : 0.0;
    const double b = (shift / sigma + sigma / tail) / std::numbers::sqrt2;
    if (b > 5.0) {
        // A tail much shorter than the resolution: the exponent and the logarithm of erfc are
        // both huge and cancel to -s^2/(2 sigma^2), which is used directly.
        return std::exp(-shift * shift / (2.0 * sigma * sigma)) * 0.5 * scaledErfc(b);
    }
    const double exponent = shift / tail + sigma * sigma / (2.0 * tail * tail);
    return std::exp(exponent) * 0.5 * std::erfc(b);
}

}  // namespace

double responseCdf(const ResponseParameters& r, double shift)
{
    const double sigma = std::max(r.fwhm, 0.0) / fwhmPerSigma;
    const double gaussian = sigma > 0.0 ? normalCdf(shift / sigma) : (shift >= 0.0 ? 1.0 : 0.0);
    // The sampler draws a tail when a uniform number is at most totalFraction.
    const double tailed = std::clamp(r.totalFraction, 0.0, 1.0);
    if (tailed <= 0.0) return gaussian;
    const double weightSum = r.slowFraction + 1.0 + r.slowestFraction;
    const double tails =
        (r.slowFraction * tailTerm(shift, sigma, r.tail1) + tailTerm(shift, sigma, r.tail2) +
         r.slowestFraction * tailTerm(shift, sigma, r.tail3)) /
        weightSum;
    return gaussian + tailed * tails;
}

void fourierTransform(std::vector<std::complex<double>>& a, bool inverse)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const double angle =
            2.0 * std::numbers::pi / static_cast<double>(length) * (inverse ? 1.0 : -1.0);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += length) {
            std::complex<double> w(1.0, 0.0);
            for (std::size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> u = a[i + k];
                const std::complex<double> v = a[i + k + length / 2] * w;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
                w *= step;
            }
        }
    }
}

std::vector<double> applyResponse(const std::vector<double>& deposits, double binWidth,
                                  const ResponseParameters& response, std::size_t firstBin,
                                  std::size_t endBin)
{
    endBin = std::min(endBin, deposits.size() + 1);
    if (firstBin >= endBin) return {};
    const double sigma = std::max(response.fwhm, 0.0) / fwhmPerSigma;
    // A deposit can be measured at most this many bins higher (the Gaussian's reach).
    const std::size_t above = static_cast<std::size_t>(std::ceil(12.0 * sigma / binWidth)) + 2;
    const std::size_t from = firstBin > above ? firstBin - above : 0;
    const std::size_t n = deposits.size() > from ? deposits.size() - from : 0;
    const std::size_t outputs = endBin - firstBin;
    if (n == 0) return std::vector<double>(outputs, 0.0);

    // Kernel index j: measured bin = deposit bin + j, for j from -(n - 1) (tails down to the
    // first kept bin) to +above. The product of the transforms is a circular convolution; with
    // a length of at least 2n + above, the n + above outputs that matter never receive the
    // wrapped-around part, so it equals the linear one.
    std::size_t size = 1;
    while (size < 2 * n + above) size <<= 1;
    std::vector<std::complex<double>> kernel(size), data(size);
    for (std::size_t j = 0; j <= above; ++j) {
        const double shift = static_cast<double>(j);
        kernel[j] = responseCdf(response, (shift + 0.5) * binWidth) -
                    responseCdf(response, (shift - 0.5) * binWidth);
    }
    for (std::size_t j = 1; j < n; ++j) {
        const double shift = -static_cast<double>(j);
        kernel[size - j] = responseCdf(response, (shift + 0.5) * binWidth) -
                           responseCdf(response, (shift - 0.5) * binWidth);
    }
    for (std::size_t k = 0; k < n; ++k) data[k] = deposits[from + k];
    fourierTransform(kernel, false);
    fourierTransform(data, false);
    for (std::size_t i = 0; i < size; ++i) data[i] *= kernel[i];
    fourierTransform(data, true);
    std::vector<double> measured(outputs, 0.0);
    for (std::size_t m = 0; m < outputs; ++m) {
        const std::size_t index = firstBin + m - from;
        if (index < size)
            measured[m] = std::max(0.0, data[index].real() / static_cast<double>(size));
    }
    return measured;
}

double countsBetween(const std::vector<double>& fine, double fineStart, double binWidth, double low,
                     double high)
{
    if (!(high > low) || fine.empty()) return 0.0;
    const double a = (low - fineStart) / binWidth;
    const double b = (high - fineStart) / binWidth;
    const double last = static_cast<double>(fine.size());
    const double from = std::clamp(a, 0.0, last);
    const double to = std::clamp(b, 0.0, last);
    if (to <= from) return 0.0;
    const std::size_t i0 = static_cast<std::size_t>(from);
    const std::size_t i1 = static_cast<std::size_t>(to);
    if (i0 == i1) return fine[std::min(i0, fine.size() - 1)] * (to - from);
    double sum = fine[i0] * (static_cast<double>(i0 + 1) - from);
    for (std::size_t i = i0 + 1; i < i1; ++i) sum += fine[i];
    if (i1 < fine.size()) sum += fine[i1] * (to - static_cast<double>(i1));
    return sum;
}

ResponseVariances responseVariances(const std::vector<double>& variances, double binWidth,
                                    const ResponseParameters& response,
                                    const std::vector<double>& low, const std::vector<double>& high,
                                    const std::vector<double>& pairWeights)
{
    ResponseVariances result;
    const std::size_t channels = low.size();
    result.channels.assign(channels, 0.0);
    if (low.empty() || variances.empty()) return result;
    const double sigma = std::max(response.fwhm, 0.0) / fwhmPerSigma;
    // The kernel of applyResponse: K(k) for a shift of k bins, cut above the Gaussian's reach;
    // its partial sums S(k) = sum of K up to k are the distribution function at k + 1/2 bins.
    const long long above = static_cast<long long>(std::ceil(12.0 * sigma / binWidth)) + 2;
    const long long deposits = static_cast<long long>(variances.size());
    const long long lowest =
        static_cast<long long>(std::floor(low.front() / binWidth)) - deposits - 1;
    std::vector<double> partial(static_cast<std::size_t>(above - lowest + 1));
    for (long long k = lowest; k <= above; ++k) {
        partial[static_cast<std::size_t>(k - lowest)] =
            responseCdf(response, (static_cast<double>(k) + 0.5) * binWidth);
    }
    auto S = [&](long long k) {
        return partial[static_cast<std::size_t>(std::clamp(k, lowest, above) - lowest)];
    };
    auto K = [&](long long k) { return k > above ? 0.0 : S(k) - S(k - 1); };
    // Probability that a deposit in bin j is counted between a and b (in bins): the measured
    // bins m it reaches, each spread evenly over its width.
    auto reach = [&](long long j, double a, double b) {
        const long long m0 = static_cast<long long>(std::floor(a));
        const long long m1 = static_cast<long long>(std::floor(b));
        if (m0 == m1) return K(m0 - j) * (b - a);
        return K(m0 - j) * (static_cast<double>(m0 + 1) - a) + (S(m1 - 1 - j) - S(m0 - j)) +
               K(m1 - j) * (b - static_cast<double>(m1));
    };
    const double windowLow = low.front() / binWidth, windowHigh = high.back() / binWidth;
    // The covariances of channel pairs are kept for pairs up to `band` channels apart (all of
    // them for windows of up to 2000 channels; farther pairs share only the tails' far ends),
    // in at most 4e6 numbers.
    const bool pairs = pairWeights.size() == channels;
    const std::size_t band =
        pairs ? (channels <= 2000 ? channels : std::max<std::size_t>(1, 4000000 / channels)) : 0;
    std::vector<double> covariance(channels * band, 0.0);  // [c * band + k]: channels c and c + k
    // Beyond some 10^9 steps, deposit bins are taken in groups for the pairs, each group at its
    // first bin with the variance of all of them (the groups stay narrow against the response).
    const long long firstReaching =
        std::max(0LL, static_cast<long long>(std::floor(windowLow)) - above);
    const double steps = static_cast<double>(std::max(0LL, deposits - firstReaching)) *
                         static_cast<double>(channels) * static_cast<double>(band);
    const long long group = std::max(1LL, static_cast<long long>(std::ceil(steps / 2e9)));
    std::vector<double> g(channels);
    for (long long j = firstReaching; j < deposits; ++j) {
        const double v = variances[static_cast<std::size_t>(j)];
        double vGroup = 0.0;
        if (band > 0 && (j - firstReaching) % group == 0) {
            for (long long i = j; i < std::min(j + group, deposits); ++i)
                vGroup += variances[static_cast<std::size_t>(i)];
        }
        if (v <= 0.0 && vGroup <= 0.0) continue;
        for (std::size_t c = 0; c < channels; ++c)
            g[c] = reach(j, low[c] / binWidth, high[c] / binWidth);
        if (v > 0.0) {
            const double whole = reach(j, windowLow, windowHigh);
            result.window += whole * whole * v;
            for (std::size_t c = 0; c < channels; ++c) result.channels[c] += g[c] * g[c] * v;
        }
        if (vGroup <= 0.0) continue;
        for (std::size_t c = 0; c < channels; ++c) {
            if (g[c] == 0.0) continue;
            double* row = &covariance[c * band];
            const std::size_t last = std::min(band, channels - c);
            for (std::size_t k = 1; k < last; ++k) row[k] += vGroup * g[c] * g[c + k];
        }
    }
    for (std::size_t c = 0; c < channels && band > 0; ++c) {
        const std::size_t last = std::min(band, channels - c);
        for (std::size_t k = 1; k < last; ++k) {
            const double cov = covariance[c * band + k];
            result.pairs += 2.0 * cov * cov * pairWeights[c] * pairWeights[c + k];
        }
    }
    return result;
}

void applyResponseValue(ResponseParameters& r, const std::string& name, double value)
{
    if (name == "detFwhm") r.fwhm = value;
    if (name == "lambda1") r.tail1 = value;
    if (name == "lambda2") r.tail2 = value;
    if (name == "lambda3") r.tail3 = value;
    if (name == "totalFraction") r.totalFraction = value;
    if (name == "slowFraction") r.slowFraction = value;
    if (name == "slowestFraction") r.slowestFraction = value;
}
