// expected_peaks.cpp: the alpha lines of a nuclide in its library, and the peaks that the lines
// of several nuclides make at a detector's resolution.
#include <algorithm>
#include <cmath>

#include "common/stop.h"
#include "fitting/calibration_internals.h"
#include "library/nuclide_library.h"

namespace calibrationInternals {

namespace {

// Lines below this share of their nuclide's alpha decays make no peak worth matching.
constexpr double minLineShare = 0.02;

/// Place (keV) of the peak that `lines` (one nuclide's, by energy) make as Gaussians of width
/// `sigma` (keV), found as highSideCentre finds it on a measured peak.
double groupPosition(const std::vector<AlphaLine>& lines, double sigma)
{
    if (lines.size() == 1) return lines[0].energy;
    constexpr double pointsPerSigma = 40.0;
    const double step = sigma / pointsPerSigma;
    const double low = lines.front().energy - 5.0 * sigma;
    std::vector<double> shape;
    for (double e = low; e <= lines.back().energy + 5.0 * sigma; e += step) {
        double sum = 0.0;
        for (const AlphaLine& line : lines)
            sum += line.yield *
                   std::exp(-0.5 * (e - line.energy) * (e - line.energy) / (sigma * sigma));
        shape.push_back(sum);
    }
    // Point k of the shape stands for position k + 0.5 of a channel.
    return low +
           step *
               (highSideCentre(shape, largestIn(shape, 0, shape.size() - 1), pointsPerSigma) - 0.5);
}

}  // namespace

/// The peaks the nuclides' lines make at resolution `sigma` (keV): each nuclide's lines closer
/// than 3 sigma in one group, then groups of different nuclides closer than that in one blend.
std::vector<Blend> expectedPeaks(const std::map<std::string, std::vector<AlphaLine>>& byNuclide,
                                 double sigma)
{
    const double merge = 3.0 * sigma;
    std::vector<LineGroup> groups;
    for (const auto& entry : byNuclide) {
        const std::string& nuclide = entry.first;  // a plain name: lambdas below capture it
        const std::vector<AlphaLine>& all = entry.second;
        double total = 0.0;
        for (const AlphaLine& line : all) total += line.yield;
        std::vector<AlphaLine> lines;
        for (const AlphaLine& line : all)
            if (line.yield >= minLineShare * total)
                lines.push_back({nuclide, line.energy, line.yield / total});
        std::sort(lines.begin(), lines.end(),
                  [](const AlphaLine& a, const AlphaLine& b) { return a.energy < b.energy; });
        std::vector<LineGroup> own;
        std::vector<AlphaLine> members;
        auto close = [&] {
            LineGroup g;
            g.nuclide = nuclide;
            for (const AlphaLine& line : members) {
                g.share += line.yield;
                if (line.yield > g.strongest.yield) g.strongest = line;
            }
            g.position = groupPosition(members, sigma);
            own.push_back(g);
            members.clear();
        };
        for (const AlphaLine& line : lines) {
            if (!members.empty() && line.energy - members.back().energy >= merge) close();
            members.push_back(line);
        }
        if (!members.empty()) close();
        auto largest =
            std::max_element(own.begin(), own.end(), [](const LineGroup& a, const LineGroup& b) {
                return a.share < b.share;
            });
        if (largest != own.end()) largest->main = true;
        groups.insert(groups.end(), own.begin(), own.end());
    }
    std::sort(groups.begin(), groups.end(),
              [](const LineGroup& a, const LineGroup& b) { return a.position < b.position; });
    std::vector<Blend> blends;
    for (const LineGroup& g : groups) {
        if (!blends.empty() && g.position - blends.back().high < merge) {
            blends.back().groups.push_back(g);
            blends.back().high = g.position;
        } else {
            blends.push_back({{g}, g.position, g.position});
        }
    }
    return blends;
}

}  // namespace calibrationInternals

std::vector<AlphaLine> libraryAlphaLines(const std::string& nuclide, const std::string& libraryFile)
{
    // The library's warnings are the fit's to collect (once, as it starts).
    const NuclideLibrary library = loadLibrary(nuclide, libraryFile, noLines);
    if (library.lines.empty())
        stopRun("ERROR: nuclide " + nuclide + " is not in library file " + libraryFile);
    std::vector<AlphaLine> lines;
    for (const LibraryLine& line : library.lines)
        if (line.lineType == 'a' && line.lineYield > 0.0f)
            lines.push_back({nuclide, static_cast<double>(line.lineEnergy),
                             static_cast<double>(line.lineYield)});
    if (lines.empty())
        stopRun("ERROR: nuclide " + nuclide + " in library file " + libraryFile +
                " has no alpha line");
    return lines;
}
