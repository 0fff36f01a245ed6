// expected_peaks.cpp: the alpha lines of a nuclide in its library, and the peaks that the lines
// of several nuclides make at a detector's resolution.
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/stop.h"
#include "fitting/calibration_internals.h"
#include "library/nuclide_library.h"

namespace calibrationInternals {

namespace {

// Lines below this share of their nuclide's alpha decays make no peak worth matching.
constexpr double minLineShare = 0.02;

/// Place (keV) of the peak that `lines` (by energy) make as Gaussians of width `sigma` (keV)
/// weighed by their yields, found as highSideCentre finds it on a measured peak.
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

/// Sets the range and the place of each blend from its groups: the top of the high-energy side
/// of its lines' combined shape, their yields weighed by their nuclides' amounts; the middle of
/// its range where a nuclide's amount is not known. A neighbour closer than a few widths pulls a
/// peak's high-energy side towards it in the measured counts as in the shape of all the lines
/// together, where such a blend is placed.
void placeBlends(std::vector<Blend>& blends, double sigma, const Amounts& amounts)
{
    constexpr double pointsPerSigma = 40.0;
    double lowest = std::numeric_limits<double>::infinity(), highest = -lowest;
    for (Blend& b : blends) {
        b.low = b.high = b.groups.front().position;
        b.amountsKnown = true;
        std::vector<AlphaLine> all;
        for (const LineGroup& g : b.groups) {
            b.low = std::min(b.low, g.position);
            b.high = std::max(b.high, g.position);
            const auto amount = amounts.find(g.nuclide);
            if (b.groups.size() > 1 && amount == amounts.end()) b.amountsKnown = false;
            for (const AlphaLine& l : g.lines) {
                all.push_back({g.nuclide, l.energy,
                               l.yield * (amount == amounts.end() ? 1.0 : amount->second)});
                lowest = std::min(lowest, l.energy);
                highest = std::max(highest, l.energy);
            }
        }
        double total = 0.0;
        for (const AlphaLine& l : all) total += l.yield;
        if (b.groups.size() == 1) {
            b.place = b.low;
        } else if (!b.amountsKnown || !(total > 0.0)) {
            // Without the amounts the peak lies anywhere between its nuclides' places.
            b.amountsKnown = false;
            b.place = 0.5 * (b.low + b.high);
        } else {
            std::sort(all.begin(), all.end(),
                      [](const AlphaLine& a, const AlphaLine& c) { return a.energy < c.energy; });
            b.place = std::clamp(groupPosition(all, sigma), b.low, b.high);
        }
    }
    std::vector<double> shape;  // of every line, made when a blend has a close neighbour
    const double step = sigma / pointsPerSigma, start = lowest - 5.0 * sigma;
    for (std::size_t k = 0; k < blends.size(); ++k) {
        Blend& b = blends[k];
        const bool close = (k > 0 && b.low - blends[k - 1].high < 6.0 * sigma) ||
                           (k + 1 < blends.size() && blends[k + 1].low - b.high < 6.0 * sigma);
        if (!close || !b.amountsKnown) continue;
        if (shape.empty()) {
            for (double e = start; e <= highest + 5.0 * sigma; e += step) {
                double sum = 0.0;
                for (const Blend& o : blends) {
                    for (const LineGroup& g : o.groups) {
                        const auto amount = amounts.find(g.nuclide);
                        const double a = amount == amounts.end() ? 1.0 : amount->second;
                        for (const AlphaLine& l : g.lines)
                            sum +=
                                a * l.yield *
                                std::exp(-0.5 * (e - l.energy) * (e - l.energy) / (sigma * sigma));
                    }
                }
                shape.push_back(sum);
            }
        }
        const auto at = [&](double e) {
            return static_cast<std::size_t>(
                std::clamp((e - start) / step, 0.0, static_cast<double>(shape.size() - 1)));
        };
        const std::size_t from = at(b.low - sigma), to = at(b.high + sigma);
        const std::size_t m = largestIn(shape, from, to);
        if (m == from || m == to || !(shape[m] > 0.0)) continue;  // a shoulder, not a top
        b.place = start + step * (highSideCentre(shape, m, pointsPerSigma) - 0.5);
    }
}

/// The lines of each nuclide worth a peak: at least minLineShare of its alpha decays, their
/// yields as shares, by energy; their energies as the library gives them.
std::map<std::string, std::vector<AlphaLine>>
strongLines(const std::map<std::string, std::vector<AlphaLine>>& byNuclide)
{
    std::map<std::string, std::vector<AlphaLine>> out;
    for (const auto& [nuclide, all] : byNuclide) {
        double total = 0.0;
        for (const AlphaLine& line : all) total += line.yield;
        std::vector<AlphaLine>& lines = out[nuclide];
        for (const AlphaLine& line : all)
            if (line.yield >= minLineShare * total)
                lines.push_back({nuclide, line.energy, line.yield / total});
        std::sort(lines.begin(), lines.end(),
                  [](const AlphaLine& a, const AlphaLine& b) { return a.energy < b.energy; });
    }
    return out;
}

/// The peaks the nuclides' lines make at resolution `sigma` (keV), each nuclide's lines lowered
/// by its shift: each nuclide's lines closer than 4 sigma in one group (the lower of two lines
/// closer than that has the upper one's flank on its high-energy side, and no place of its own
/// to trust), then groups of different nuclides closer than 3 sigma in one blend.
std::vector<Blend> expectedPeaks(const std::map<std::string, std::vector<AlphaLine>>& strong,
                                 double sigma, const std::map<std::string, double>& shifts,
                                 const Amounts& amounts)
{
    const double group = 4.0 * sigma, merge = 3.0 * sigma;
    std::vector<LineGroup> groups;
    for (const auto& entry : strong) {
        const std::string& nuclide = entry.first;  // a plain name: lambdas below capture it
        const auto s = shifts.find(nuclide);
        const double shift = s == shifts.end() ? 0.0 : s->second;
        std::vector<LineGroup> own;
        std::vector<AlphaLine> members;
        auto close = [&] {
            LineGroup g;
            g.nuclide = nuclide;
            for (const AlphaLine& line : members) {
                g.share += line.yield;
                if (line.yield > g.strongest.yield)
                    g.strongest = {nuclide, line.energy + shift, line.yield};
            }
            g.lines = members;
            g.position = groupPosition(members, sigma);
            own.push_back(g);
            members.clear();
        };
        for (const AlphaLine& line : entry.second) {
            if (!members.empty() && line.energy - shift - members.back().energy >= group) close();
            members.push_back({nuclide, line.energy - shift, line.yield});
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
            blends.push_back({{g}, g.position, g.position, g.position, true});
        }
    }
    placeBlends(blends, sigma, amounts);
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
