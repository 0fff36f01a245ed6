// phd_file.cpp: the simulated spectrum as an IMS2.0 message of data type SAMPLEPHD (result.phd).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "common/fields.h"
#include "output/output.h"
#include "output/output_file.h"

namespace {

constexpr int channelsPerLine = 5;

/// Three f(11.6) fields separated by two blanks: the layout of the calibration and efficiency rows.
std::string tableRow(float first, float second, float third)
{
    FormattedLine line;
    addF(line, first, 11, 6);
    addX(line, 2);
    addF(line, second, 11, 6);
    addX(line, 2);
    addF(line, third, 11, 6);
    return lineText(line);
}

/// Channel number i(5), one blank, then the counts as i(8) separated by two blanks.
std::string spectrumRow(int firstChannel, std::span<const int> counts)
{
    FormattedLine line;
    addI(line, firstChannel, 5);
    addX(line, 1);
    for (std::size_t k = 0; k < counts.size(); ++k) {
        if (k > 0) addX(line, 2);
        addI(line, counts[k], 8);
    }
    return lineText(line);
}

}  // namespace

SpectrumEfficiency spectrumEfficiency(const RunState& run)
{
    if (run.solidAngleFraction > 0.0f) return {run.solidAngleFraction, run.solidAngleFractionError};
    const int decays = run.counters.decaysLeft;
    // With no decays left there is nothing to divide by; the efficiency is then reported as zero.
    // Alphas emitted into the cone around the detector only would all but always hit: each hit
    // then counts with the cone's share of the sphere, which makes it an efficiency per decay.
    const float hits = run.params.emissionToCone == 'y'
                           ? static_cast<float>(run.sums.sumConeWeight)
                           : static_cast<float>(run.tally.detectorHits);
    const float efficiency = decays > 0 ? hits / static_cast<float>(decays) : 0.0f;
    return {efficiency, 0.1f * efficiency};
}

void writeSpectrumFile(const std::filesystem::path& folder, std::span<const int> energysp,
                       float efficiency, float efficiencyUncertainty, float binWidth,
                       std::string_view detectorName, const Switches& switches,
                       const LineSink& console)
{
    const std::filesystem::path path = outputPath(folder, "result.phd");
    std::FILE* out = createOutputFile(path);

    writeLine("BEGIN IMS2.0", out);
    writeLine("MSG_TYPE DATA", out);
    writeLine("MSG_ID 00000000", out);
    writeLine("DATA_TYPE SAMPLEPHD", out);
    writeLine("#Header 3", out);
    // Site, detector code (the first nine characters of the name), type, system, quality.
    writeLine("VELD  " + padText(detectorName, 9) + " P Simulated        FULL", out);
    writeLine("00000000000000", out);
    writeLine("11111111111111", out);
    writeLine("2000/01/01 12:00:00.0", out);

    writeLine("#g_Energy", out);
    for (int i = 1; i <= 8; ++i) {
        const float energy = 1000.0f * static_cast<float>(i);
        writeLine(tableRow(energy - binWidth / 2.0f, energy / binWidth, 0.1f), out);
    }
    writeLine("#g_Efficiency", out);
    for (int i = 1; i <= 8; ++i) {
        writeLine(tableRow(1000.0f * static_cast<float>(i), efficiency, efficiencyUncertainty),
                  out);
    }

    writeLine("#Comment", out);
    writeLine("--> Simulated spectrum <--", out);
    writeLine("Full detector name " + padText(detectorName, fileNameLength), out);
    if (switches.particleShape == 'b') writeLine("Spherical particles", out);
    if (switches.particleShape == 'e') writeLine("Ellipsoidal particles", out);
    if (switches.lognormalSizes == 'y') writeLine("Log-normal particle size distribution", out);
    if (switches.convexSource == 'y') writeLine("Convex source", out);

    writeLine("#g_Spectrum", out);
    const int channels = static_cast<int>(energysp.size());
    const long span = std::lround(static_cast<float>(channels) * binWidth);
    writeLine(freeLine(channels, static_cast<long long>(span)), out);
    for (std::size_t first = 0; first < energysp.size(); first += channelsPerLine) {
        const std::size_t count = std::min<std::size_t>(channelsPerLine, energysp.size() - first);
        writeLine(spectrumRow(static_cast<int>(first) + 1, energysp.subspan(first, count)), out);
    }
    writeLine("STOP", out);

    closeOutputFile(out, path);
    writeLine(console, "File result.phd written");
}
