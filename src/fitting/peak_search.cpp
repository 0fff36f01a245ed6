// peak_search.cpp: the peaks that stand out of a spectrum's counts, each placed where the
// Gaussian of its high-energy side is centred.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "fitting/calibration_internals.h"

namespace calibrationInternals {

namespace {

constexpr double halfMaxSigmas = 1.1774100225154747;  // sqrt(2 ln 2): half maximum, in sigmas
constexpr double noPosition = std::numeric_limits<double>::quiet_NaN();
// Peaks narrower than this (sigma, channels) have too few channels on their high-energy side to
// fit: their maximum places them.
constexpr double minSideSigma = 2.5;

/// `counts` smoothed by a Gaussian of `sigma` channels, the weights renormalised at the ends.
std::vector<double> smoothed(const std::vector<double>& counts, double sigma)
{
    if (sigma <= 0.0) return counts;
    const int half = static_cast<int>(std::ceil(4.0 * sigma));
    std::vector<double> weight(static_cast<std::size_t>(half) + 1);
    for (int j = 0; j <= half; ++j)
        weight[static_cast<std::size_t>(j)] = std::exp(-0.5 * j * j / (sigma * sigma));
    const int n = static_cast<int>(counts.size());
    std::vector<double> out(counts.size());
    for (int i = 0; i < n; ++i) {
        double sum = 0.0, norm = 0.0;
        for (int j = std::max(0, i - half); j <= std::min(n - 1, i + half); ++j) {
            const double w = weight[static_cast<std::size_t>(std::abs(j - i))];
            sum += w * counts[static_cast<std::size_t>(j)];
            norm += w;
        }
        out[static_cast<std::size_t>(i)] = sum / norm;
    }
    return out;
}

/// Position (channel centres at k + 0.5) above channel `m` where `s` first falls below
/// `level`, by linear interpolation; NaN when it does not within `limit` channels.
double fallAbove(const std::vector<double>& s, std::size_t m, double level, double limit)
{
    const std::size_t last = std::min(s.size() - 1, m + static_cast<std::size_t>(std::ceil(limit)));
    for (std::size_t k = m + 1; k <= last; ++k) {
        if (s[k] < level) {
            const double t = (s[k - 1] - level) / (s[k - 1] - s[k]);
            return static_cast<double>(k) - 0.5 + t;
        }
    }
    return noPosition;
}

/// Position of the maximum of `s` near channel `m` (its largest value): the vertex of the
/// parabola through the logarithms of the three channels around it (a Gaussian's top).
double maximumPosition(const std::vector<double>& s, std::size_t m)
{
    double offset = 0.0;
    if (m > 0 && m + 1 < s.size() && s[m - 1] > 0.0 && s[m + 1] > 0.0 && s[m] > 0.0) {
        const double a = std::log(s[m - 1]), b = std::log(s[m]), c = std::log(s[m + 1]);
        const double curvature = a - 2.0 * b + c;
        if (curvature < 0.0) offset = std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5);
    }
    return static_cast<double>(m) + 0.5 + offset;
}

}  // namespace

/// The largest value of `s` in channels [from, to].
std::size_t largestIn(const std::vector<double>& s, std::size_t from, std::size_t to)
{
    std::size_t m = from;
    for (std::size_t k = from; k <= to; ++k)
        if (s[k] > s[m]) m = k;
    return m;
}

namespace {

/// A Gaussian fitted to the high-energy side of the peak whose largest value in `s` is channel
/// `m`: a parabola through the logarithms of the counts of the channels above the maximum down
/// to a tenth of it, each weighted by its counts (the variance of the logarithm of n counts is
/// 1/n). The low-energy tail adds most at the maximum itself, which is left out, and little
/// above it. False when the side is too short or not Gaussian.
struct SideFit {
    double centre = 0.0;  // position
    double sigma = 0.0;   // channels
};
bool fitHighSide(const std::vector<double>& s, std::size_t m, double limit, SideFit& fit)
{
    const double floor = 0.1 * s[m];
    const std::size_t last = std::min(s.size() - 1, m + static_cast<std::size_t>(std::ceil(limit)));
    double sw = 0.0, sx = 0.0, sxx = 0.0, sx3 = 0.0, sx4 = 0.0, sy = 0.0, sxy = 0.0, sxxy = 0.0;
    std::size_t points = 0;
    for (std::size_t k = m + 1; k <= last && s[k] >= floor; ++k) {
        const double x = static_cast<double>(k - m), y = std::log(s[k]), w = s[k];
        sw += w;
        sx += w * x;
        sxx += w * x * x;
        sx3 += w * x * x * x;
        sx4 += w * x * x * x * x;
        sy += w * y;
        sxy += w * x * y;
        sxxy += w * x * x * y;
        ++points;
    }
    if (points < 3) return false;
    // Normal equations of y = a + b x + c x^2, by Cramer's rule.
    const double det =
        sw * (sxx * sx4 - sx3 * sx3) - sx * (sx * sx4 - sx3 * sxx) + sxx * (sx * sx3 - sxx * sxx);
    if (!(std::fabs(det) > 0.0)) return false;
    const double b = (sw * (sxy * sx4 - sx3 * sxxy) - sy * (sx * sx4 - sx3 * sxx) +
                      sxx * (sx * sxxy - sxy * sxx)) /
                     det;
    const double c = (sw * (sxx * sxxy - sxy * sx3) - sx * (sx * sxxy - sxy * sxx) +
                      sy * (sx * sx3 - sxx * sxx)) /
                     det;
    if (!(c < 0.0)) return false;
    fit.centre = static_cast<double>(m) + 0.5 - b / (2.0 * c);
    fit.sigma = std::sqrt(-0.5 / c);
    return true;
}

/// Gaussian sigma (channels) of the high-energy side of the largest peak of `s`; 0 when it
/// cannot be measured.
double highSideSigma(const std::vector<double>& s)
{
    const std::size_t m = largestIn(s, 0, s.size() - 1);
    if (s[m] <= 0.0) return 0.0;
    SideFit fit;
    if (fitHighSide(s, m, static_cast<double>(s.size()), fit)) return fit.sigma;
    const double half = fallAbove(s, m, 0.5 * s[m], static_cast<double>(s.size()));
    return std::isnan(half) ? 0.0 : (half - maximumPosition(s, m)) / halfMaxSigmas;
}

}  // namespace

/// Where the Gaussian of the high-energy side of the peak at channel `m` of `s` is centred, for
/// peaks of width `sigma`: ln s(x) + (x - centre)^2 / (2 sigma^2) is constant on a Gaussian, so
/// the centre follows from a weighted straight line through ln s(x) + x^2 / (2 sigma^2), over
/// the channels above the maximum down to a tenth of it. A line of another nuclide just above
/// lifts the side and moves the centre towards it, as it moves the peak. Without a side to fit
/// (a peak a few channels wide) its maximum.
double highSideCentre(const std::vector<double>& s, std::size_t m, double sigma)
{
    const double top = maximumPosition(s, m);
    if (sigma < minSideSigma) return top;
    const double floor = 0.1 * s[m];
    const std::size_t last =
        std::min(s.size() - 1, m + static_cast<std::size_t>(std::ceil(4.0 * sigma)));
    double sw = 0.0, sx = 0.0, sxx = 0.0, sy = 0.0, sxy = 0.0;
    std::size_t points = 0;
    for (std::size_t k = m + 1; k <= last && s[k] >= floor; ++k) {
        const double x = static_cast<double>(k - m),
                     y = std::log(s[k]) + x * x / (2.0 * sigma * sigma), w = s[k];
        sw += w;
        sx += w * x;
        sxx += w * x * x;
        sy += w * y;
        sxy += w * x * y;
        ++points;
    }
    const double det = sw * sxx - sx * sx;
    if (points < 2 || !(det > 0.0)) return top;
    const double slope = (sw * sxy - sx * sy) / det;
    const double centre = static_cast<double>(m) + 0.5 + slope * sigma * sigma;
    return std::fabs(centre - top) <= 1.5 * sigma ? centre : top;
}

}  // namespace calibrationInternals

using namespace calibrationInternals;

PeakSearch findPeaks(const std::vector<double>& counts, double minSignificance)
{
    // MCAs have at most 16384 channels for alpha spectra; finer files are searched with their
    // channels summed in groups, which keeps the filters short.
    constexpr std::size_t searchedChannels = 16384;
    if (counts.size() > searchedChannels) {
        const std::size_t group = (counts.size() + searchedChannels - 1) / searchedChannels;
        std::vector<double> summed((counts.size() + group - 1) / group, 0.0);
        for (std::size_t k = 0; k < counts.size(); ++k) summed[k / group] += counts[k];
        PeakSearch search = findPeaks(summed, minSignificance);
        const double factor = static_cast<double>(group);
        search.sigma *= factor;
        for (FoundPeak& p : search.peaks) {
            p.channel *= factor;
            p.maximum *= factor;
            p.height /= factor;
        }
        return search;
    }
    PeakSearch search;
    const std::size_t n = counts.size();
    if (n < 3) return search;

    // The width: the high-energy side of the largest peak, lightly smoothed (the smoothing
    // taken back out in quadrature), then smoothed again by half its own width.
    double smoothing = 0.7;
    double sigma = 0.0;
    std::vector<double> s;
    for (int pass = 0; pass < 2; ++pass) {
        s = smoothed(counts, smoothing);
        const double seen = highSideSigma(s);
        if (seen <= 0.0) return search;
        // A peak a twentieth of the channels wide is none an energy scale can be read from.
        sigma = std::min(std::sqrt(std::max(seen * seen - smoothing * smoothing, 0.09)),
                         static_cast<double>(n) / 20.0);
        smoothing = std::max(0.7, 0.5 * sigma);
    }
    search.sigma = sigma;
    const double seenSigma = std::sqrt(sigma * sigma + smoothing * smoothing);

    // A second-derivative filter of the peaks' width (zero sum: a flat or sloping background
    // gives nothing), its response compared with its Poisson standard deviation.
    const double kernelSigma = std::max(sigma, 0.6);
    const int half = static_cast<int>(std::ceil(3.5 * kernelSigma));
    std::vector<double> kernel(2 * static_cast<std::size_t>(half) + 1);
    for (int j = -half; j <= half; ++j) {
        const double z2 = j * j / (kernelSigma * kernelSigma);
        kernel[static_cast<std::size_t>(j + half)] = (1.0 - z2) * std::exp(-0.5 * z2);
    }
    const double mean =
        std::accumulate(kernel.begin(), kernel.end(), 0.0) / static_cast<double>(kernel.size());
    for (double& k : kernel) k -= mean;
    std::vector<double> significance(n, 0.0);
    const int last = static_cast<int>(n) - 1;
    for (int i = 0; i <= last; ++i) {
        double response = 0.0, variance = 0.0;
        for (int j = -half; j <= half; ++j) {
            const double c = counts[static_cast<std::size_t>(std::clamp(i + j, 0, last))];
            const double k = kernel[static_cast<std::size_t>(j + half)];
            response += k * c;
            variance += k * k * c;
        }
        significance[static_cast<std::size_t>(i)] = response / std::sqrt(variance + 1.0);
    }

    const std::size_t reach =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(kernelSigma)));
    for (std::size_t i = 0; i < n; ++i) {
        const double here = significance[i];
        if (!(here >= minSignificance)) continue;
        bool highest = true;
        for (std::size_t k = (i > reach ? i - reach : 0);
             k <= std::min(n - 1, i + reach) && highest; ++k)
            highest = k == i || significance[k] < here || (significance[k] == here && k > i);
        if (!highest) continue;
        const std::size_t from = i > reach ? i - reach : 0;
        const std::size_t m = largestIn(s, from, std::min(n - 1, i + reach));
        FoundPeak peak;
        peak.maximum = maximumPosition(s, m);
        peak.channel = highSideCentre(s, m, seenSigma);
        peak.height = s[m];
        peak.significance = here;
        search.peaks.push_back(peak);
    }
    std::stable_sort(
        search.peaks.begin(), search.peaks.end(),
        [](const FoundPeak& a, const FoundPeak& b) { return a.significance > b.significance; });
    return search;
}
