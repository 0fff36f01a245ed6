// result_files.cpp: results.dat (the spectrum as a channel table) and position.dat (a sample of
// the decay positions).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/console.h"
#include "output/output.h"
#include "output/output_file.h"

std::string channelLine(int channel, float binWidth, int count)
{
    // The lower edge is channel times binWidth in keV, printed in MeV: channel 3 with binWidth 10
    // gives 0.0300 and a centre of 0.0350.
    const float lowerEdge = static_cast<float>(channel) * binWidth;
    FormattedLine line;
    addX(line, 1);
    addF(line, lowerEdge / 1000.0f, 9, 4);
    addX(line, 1);
    addF(line, (lowerEdge + binWidth / 2.0f) / 1000.0f, 9, 4);
    addX(line, 1);
    addI(line, count, 7);
    return lineText(line);
}

void writeResultsFile(const std::filesystem::path& folder, std::span<const int> energysp,
                      float binWidth, const LineSink& console)
{
    const std::filesystem::path path = outputPath(folder, "results.dat");
    std::FILE* out = createOutputFile(path);
    for (std::size_t i = 0; i < energysp.size(); ++i) {
        // Channels are numbered from 1, so stored index 0 is listed with lower edge binWidth,
        // matching the calibration of simulatedSpectrum.
        writeLine(channelLine(static_cast<int>(i) + 1, binWidth, energysp[i]), out);
    }
    closeOutputFile(out, path);
    writeLine(console, "File results.dat written");
}

void writePositionFile(const std::filesystem::path& folder,
                       std::span<const std::array<float, 3>> coords, int decaysLeft,
                       const LineSink& console)
{
    const std::filesystem::path path = outputPath(folder, "position.dat");
    std::FILE* out = createOutputFile(path);
    // The row count is the smallest of the decays left (a negative count gives 0), the row limit
    // and the rows held: 25000 decays with a full table give 10000 rows.
    const std::size_t rows =
        std::min({static_cast<std::size_t>(std::max(decaysLeft, 0)),
                  static_cast<std::size_t>(positionFileRowLimit), coords.size()});
    for (std::size_t i = 0; i < rows; ++i) {
        const auto& [x, y, z] = coords[i];
        FormattedLine line;
        // Each row holds x, y, their radial distance sqrt(x² + y²), then the depth z, each as
        // f(8.4) after one blank.
        for (float value : {x, y, std::sqrt(x * x + y * y), z}) {
            addX(line, 1);
            addF(line, value, 8, 4);
        }
        writeLine(line, out);
    }
    closeOutputFile(out, path);
    writeLine(console, "File position.dat written");
}
