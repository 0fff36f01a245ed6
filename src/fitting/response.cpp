// response.cpp: the expected detector response, computed instead of sampled.
#include "fitting/response.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double fwhmPerSigma = 2.355;  // as the per-hit sampling converts the FWHM

/// Standard normal distribution function.
double normalCdf(double x) { return 0.5 * std::erfc(-x / std::numbers::sqrt2); }

/// log of 0.5 erfc(x), also where erfc underflows.
double logHalfErfc(double x)
{
    if (x < 25.0) return std::log(0.5 * std::erfc(x));
    // Asymptotic series: erfc(x) = exp(-x^2) / (x sqrt(pi)) (1 - 1/(2x^2) + 3/(4x^4) - ...).
    const double x2 = x * x;
    return -x2 - std::log(x * std::sqrt(std::numbers::pi)) + std::log1p(-0.5 / x2 + 0.75 / (x2 * x2)) -
           std::numbers::ln2;
}

/// P(N - X <= s) - P(N <= s) for N Gaussian (sigma) and X exponential of mean `tail`:
/// exp(s/tail + sigma^2/(2 tail^2)) Phi(-s/sigma - sigma/tail), computed in logs.
double tailTerm(double shift, double sigma, double tail)
{
    if (sigma <= 0.0) return shift < 0.0 ? std::exp(shift / tail) : 0.0;
    const double exponent = shift / tail + sigma * sigma / (2.0 * tail * tail);
    const double b = (shift / sigma + sigma / tail) / std::numbers::sqrt2;
    return std::exp(exponent + logHalfErfc(b));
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
    const double tails = (r.slowFraction * tailTerm(shift, sigma, r.tail1) + tailTerm(shift, sigma, r.tail2) +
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
        const double angle = 2.0 * std::numbers::pi / static_cast<double>(length) * (inverse ? 1.0 : -1.0);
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

std::vector<double> applyResponse(const std::vector<double>& deposits, double binWidth, const ResponseParameters& response,
                                  std::size_t firstBin, std::size_t endBin)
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
    // first kept bin) to +above; negative j wrap around the end of the transform.
    std::size_t size = 1;
    while (size < n + above + 1) size <<= 1;
    std::vector<std::complex<double>> kernel(size), data(size);
    for (std::size_t j = 0; j <= above; ++j) {
        const double shift = static_cast<double>(j);
        kernel[j] = responseCdf(response, (shift + 0.5) * binWidth) - responseCdf(response, (shift - 0.5) * binWidth);
    }
    for (std::size_t j = 1; j < n && j < size - above; ++j) {
        const double shift = -static_cast<double>(j);
        kernel[size - j] = responseCdf(response, (shift + 0.5) * binWidth) - responseCdf(response, (shift - 0.5) * binWidth);
    }
    for (std::size_t k = 0; k < n; ++k) data[k] = deposits[from + k];
    fourierTransform(kernel, false);
    fourierTransform(data, false);
    for (std::size_t i = 0; i < size; ++i) data[i] *= kernel[i];
    fourierTransform(data, true);
    std::vector<double> measured(outputs, 0.0);
    for (std::size_t m = 0; m < outputs; ++m) {
        const std::size_t index = firstBin + m - from;
        if (index < size) measured[m] = std::max(0.0, data[index].real() / static_cast<double>(size));
    }
    return measured;
}

double countsBetween(const std::vector<double>& fine, double fineStart, double binWidth, double low, double high)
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
