// particle_sizes.cpp: log-normally distributed aerosol particle diameters, their histogram
// (lognorm.dat) and the radii the decay loop takes one per particle.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>

#include "common/fields.h"
#include "common/stop.h"
#include "transport/source.h"

namespace {

void writeHistogram(const std::filesystem::path& file, const std::vector<int>& counts)
{
    std::FILE* out = std::fopen(file.c_str(), "w");
    if (out == nullptr) stopRun("Cannot create " + file.string());
    for (int count : counts) writeLine(fieldI(count, 8), out);
    if (std::fclose(out) != 0) stopRun("Error in writing " + file.string());
}

/// Prints the smallest and largest diameter (twice the radii); 0 for both when there are none.
void printExtremes(const char* tag, std::span<const float> radii)
{
    float smallest = 0.0f;
    float largest = 0.0f;
    if (!radii.empty()) {
        const auto [low, high] = std::minmax_element(radii.begin(), radii.end());
        smallest = *low;
        largest = *high;
    }
    printFree(std::string(tag) + "Minimum diameter = ", 2.0f * smallest, " microm");
    printFree(std::string(tag) + "Maximum diameter = ", 2.0f * largest, " microm");
}

}  // namespace

void sampleParticleSizes(float meanDiameter, float gstd, int totalDecays, std::size_t histogramBins,
                         SourceTables& arrays, const std::filesystem::path& histogramFile)
{
    const std::size_t n = totalDecays > 0 ? static_cast<std::size_t>(totalDecays) : 0;
    if (arrays.randomradius.size() < n) stopRun("Array randomradius does not have correct dimensions!");
    std::span<float> radii(arrays.randomradius.data(), n);

    // The log-normal parameters from the arithmetic mean and std of the diameter; mathematically
    // sigma = ln(gstd) and mu = ln(mean) - ln(gstd)^2 / 2.
    const float logGstd = std::log(gstd);
    const float stdDiameter = meanDiameter * std::sqrt(std::exp(logGstd * logGstd) - 1.0f);
    arrays.stdDiameter = stdDiameter;
    const float meanSquared = meanDiameter * meanDiameter;
    const float variance = stdDiameter * stdDiameter + meanSquared;
    const float sigma = std::sqrt(std::log(variance / meanSquared));
    const float mu = std::log(meanSquared / std::sqrt(variance));
    for (float& d : radii) d = std::exp(sigma * d + mu);

    // Histogram of the diameters in bins of 0.1 um centred on 0, 0.1, 0.2, ...
    std::vector<int> counts;
    try {
        counts.assign(histogramBins, 0);
    } catch (const std::bad_alloc&) {
        stopRun("Allocation failed (energysp)!");
    }
    const float lastBin = static_cast<float>(counts.size()) - 1.0f;
    for (float d : radii) {
        const float bin = std::round(d / 0.1f);  // halves away from zero
        if (bin <= lastBin) ++counts[static_cast<std::size_t>(bin)];
    }
    if (!histogramFile.empty()) writeHistogram(histogramFile, counts);  // empty: no file

    for (float& r : radii) r = r * 0.5f;
    printExtremes("Lognorm(1): ", radii);
    for (float& r : radii) r = std::round(r * 100.0f) * 0.01f;
    printExtremes("Lognorm(2): ", radii);
}

void sampleParticleSizes(const RunParameters& params, std::size_t histogramBins, SourceTables& arrays)
{
    sampleParticleSizes(params.meanDiameter, params.gstd, params.totalDecays, histogramBins, arrays,
                        "lognorm.dat");
}
