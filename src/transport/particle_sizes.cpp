// particle_sizes.cpp: log-normally distributed aerosol particle diameters, their histogram
// (lognorm.dat) and the radii the decay loop takes one per particle.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <numbers>
#include <string>

#include "common/console.h"
#include "common/stop.h"
#include "transport/source.h"

namespace {

// Writes one count per line as an 8-wide integer field. A failing close is also treated as a write
// error, since buffered output may only fail when it is flushed.
void writeHistogram(const std::filesystem::path& file, const std::vector<int>& counts)
{
    std::FILE* out = std::fopen(file.c_str(), "w");
    if (out == nullptr) stopRun("Cannot create " + file.string());
    for (int count : counts) writeLine(fieldI(count, 8), out);
    if (std::fclose(out) != 0) stopRun("Error in writing " + file.string());
}

/// Prints the smallest and largest diameter (twice the radii); 0 for both when there are none.
void printExtremes(const char* tag, std::span<const float> radii, const LineSink& console)
{
    float smallest = 0.0f;
    float largest = 0.0f;
    if (!radii.empty()) {
        // One pass gives both extremes. The span holds radii, which is why the lines below double
        // them back into diameters.
        const auto [low, high] = std::minmax_element(radii.begin(), radii.end());
        smallest = *low;
        largest = *high;
    }
    printFree(console, std::string(tag) + "Minimum diameter = ", 2.0f * smallest, " microm");
    printFree(console, std::string(tag) + "Maximum diameter = ", 2.0f * largest, " microm");
}

}  // namespace

// Works in place on the first totalDecays entries of randomradius, which must already hold
// standard normal deviates, such as those drawDecayDeviates stores there. A non-positive count
// gives no radii, an all-zero histogram and 0 for both extremes.
void sampleParticleSizes(float meanDiameter, float gstd, int totalDecays, std::size_t histogramBins,
                         SourceTables& arrays, const std::filesystem::path& histogramFile,
                         const LineSink& console)
{
    const std::size_t n = totalDecays > 0 ? static_cast<std::size_t>(totalDecays) : 0;
    if (arrays.randomradius.size() < n)
        stopRun("Array randomradius does not have correct dimensions!");
    std::span<float> radii(arrays.randomradius.data(), n);

    // The log-normal parameters from the arithmetic mean and std of the diameter; mathematically
    // sigma = ln(gstd) and mu = ln(mean) - ln(gstd)^2 / 2.
    const float logGstd = std::log(gstd);
    // Example: gstd 2 and mean 1 um give ln 2 = 0.693, exp(0.4805) - 1 = 0.6168 and a std of 0.785
    // um. With gstd 1 the std is 0, so sigma is 0 and every diameter equals the mean.
    const float stdDiameter = meanDiameter * std::sqrt(std::exp(logGstd * logGstd) - 1.0f);
    arrays.stdDiameter = stdDiameter;
    const float meanSquared = meanDiameter * meanDiameter;
    // This holds the second moment E[d^2] = std^2 + mean^2, not the variance. Continuing the
    // example, it is 1.6168, so sigma = sqrt(ln 1.6168) = 0.693 and mu = -0.240.
    const float variance = stdDiameter * stdDiameter + meanSquared;
    const float sigma = std::sqrt(std::log(variance / meanSquared));
    const float mu = std::log(meanSquared / std::sqrt(variance));
    // Each stored deviate becomes exp(sigma d + mu), a log-normal diameter.
    for (float& d : radii) d = std::exp(sigma * d + mu);

    // Histogram of the diameters in bins of 0.1 um centred on 0, 0.1, 0.2, ...
    std::vector<int> counts;
    try {
        counts.assign(histogramBins, 0);
    } catch (const std::bad_alloc&) {
        stopRun("Allocation failed (energysp)!");
    }
    // Diameters past the last bin are not counted. With zero bins, lastBin is -1 and nothing is
    // counted. For example, 0.26 um gives 2.6, which falls in bin 3; 0.05 um gives 0.5, which
    // rounds to bin 1.
    const float lastBin = static_cast<float>(counts.size()) - 1.0f;
    for (float d : radii) {
        const float bin = std::round(d / 0.1f);  // halves away from zero
        if (bin <= lastBin) ++counts[static_cast<std::size_t>(bin)];
    }
    if (!histogramFile.empty()) writeHistogram(histogramFile, counts);  // empty: no file

    // Lognorm(1) reports the unrounded diameters, because printExtremes doubles the radii again.
    for (float& r : radii) r = r * 0.5f;
    printExtremes("Lognorm(1): ", radii, console);
    // Rounds each radius to 0.01 um, for example 0.1234 to 0.12. Lognorm(2) shows the diameters
    // after this rounding.
    for (float& r : radii) r = std::round(r * 100.0f) * 0.01f;
    printExtremes("Lognorm(2): ", radii, console);
}

// This overload always writes the histogram, to lognorm.dat.
void sampleParticleSizes(const RunParameters& params, std::size_t histogramBins,
                         SourceTables& arrays, const LineSink& console)
{
    sampleParticleSizes(params.meanDiameter, params.gstd, params.totalDecays, histogramBins, arrays,
                        "lognorm.dat", console);
}

// p at or below 0, and NaN, give -infinity; p at or above 1 gives +infinity. The upper tail uses
// symmetry with log1p(-p) to keep precision near 1. For p = 0.5, q is 0, so the result is exactly
// 0.
double normalQuantile(double p)
{
    // Acklam's rational approximation (relative error below 1.2e-9) in three ranges of p,
    // refined by one Halley step on the exact distribution function (erfc).
    static constexpr double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,
                                   -2.759285104469687e+02, 1.383577518672690e+02,
                                   -3.066479806614716e+01, 2.506628277459239e+00};
    static constexpr double b[] = {-5.447609879822406e+01, 1.615858368580409e+02,
                                   -1.556989798598866e+02, 6.680131188771972e+01,
                                   -1.328068155288572e+01};
    static constexpr double c[] = {-7.784894002430293e-03, -3.223964580411365e-01,
                                   -2.400758277161838e+00, -2.549732539343734e+00,
                                   4.374664141464968e+00,  2.938163982698783e+00};
    static constexpr double d[] = {7.784695709041462e-03, 3.224671290700398e-01,
                                   2.445134137142996e+00, 3.754408661907416e+00};
    if (!(p > 0.0)) return -std::numeric_limits<double>::infinity();
    if (!(p < 1.0)) return std::numeric_limits<double>::infinity();
    const auto tail = [&](double q) {
        return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
               ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
    };
    constexpr double lowTail = 0.02425;
    double x = 0.0;
    if (p < lowTail) {
        x = tail(std::sqrt(-2.0 * std::log(p)));
    } else if (p <= 1.0 - lowTail) {
        const double q = p - 0.5;
        const double r = q * q;
        x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
            (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1.0);
    } else {
        x = -tail(std::sqrt(-2.0 * std::log1p(-p)));
    }
    // Here error = Phi(x) - p, and u = error / phi(x), where phi is the normal density.
    const double error = 0.5 * std::erfc(-x / std::sqrt(2.0)) - p;
    const double u = error * std::sqrt(2.0 * std::numbers::pi) * std::exp(0.5 * x * x);
    return x - u / (1.0 + 0.5 * x * u);
}

// logMedian is the same mu the sampler uses. belowCutoff is the probability of a diameter below
// twice cutoffRadius. Example: mean 1, gstd 2 and cutoff radius 0.5 give (0 + 0.240) / 0.693 =
// 0.347, so belowCutoff is about 0.636. A gstd of 1 or less takes the step branch.
DiameterDistribution diameterDistribution(float meanDiameter, float gstd, float cutoffRadius)
{
    DiameterDistribution distribution;
    distribution.logSigma = std::log(static_cast<double>(gstd));
    distribution.logMedian = std::log(static_cast<double>(meanDiameter)) -
                             0.5 * distribution.logSigma * distribution.logSigma;
    const double logCutoff = std::log(2.0 * static_cast<double>(cutoffRadius));
    if (distribution.logSigma > 0.0) {
        const double standard = (logCutoff - distribution.logMedian) / distribution.logSigma;
        distribution.belowCutoff = 0.5 * std::erfc(-standard / std::sqrt(2.0));
    } else {
        distribution.belowCutoff = logCutoff >= distribution.logMedian ? 1.0 : 0.0;
    }
    return distribution;
}

// Inverse-CDF sampling of the distribution cut at the cutoff. Example: u = 0.5 with belowCutoff
// 0.636 gives p = 0.318, a quantile of about -0.473 and a diameter of exp(-0.568), about 0.567 um.
// A u of 0 gives diameter 0.
float cutDiameter(const DiameterDistribution& distribution, float u)
{
    if (!(distribution.logSigma > 0.0)) return static_cast<float>(std::exp(distribution.logMedian));
    const double standard = normalQuantile(static_cast<double>(u) * distribution.belowCutoff);
    return static_cast<float>(std::exp(distribution.logMedian + distribution.logSigma * standard));
}
