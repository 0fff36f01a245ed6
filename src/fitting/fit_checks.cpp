// fit_checks.cpp: what is refused or warned about before a fit starts: nuclides whose lines the
// window cannot see, and a calibration or a window that does not look like an alpha spectrum's.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "fitting/fit.h"
#include "spectrum/spectrum.h"

namespace {

std::string keV(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

/// The run of empty channels at one edge of the window and what the channels inside it hold.
struct EmptyEdge {
    std::size_t run = 0;
    double inside = 0.0;  // counts of the `besideRun` channels next to the run
};

// An edge warns when at least this many channels hold nothing while the few next to them hold
// several counts each: the counts stop there at once, as at a converter's level, where the
// flank of a peak or a tail dies out over some channels of a count or less.
constexpr std::size_t emptyEdgeChannels = 20;
constexpr std::size_t besideRun = 3;
constexpr double countsBesideRun = 5.0;  // per channel, at least

EmptyEdge emptyEdge(const std::vector<double>& counts, bool top)
{
    EmptyEdge e;
    const std::size_t n = counts.size();
    auto at = [&](std::size_t k) { return counts[top ? n - 1 - k : k]; };
    while (e.run < n && at(e.run) == 0.0) ++e.run;
    for (std::size_t k = e.run; k < std::min(n, e.run + besideRun); ++k) e.inside += at(k);
    return e;
}

}  // namespace

void refuseUnseenNuclides(const std::vector<std::vector<AlphaLine>>& lines, double windowLow,
                          double windowHigh, const std::string& source)
{
    for (const std::vector<AlphaLine>& own : lines) {
        if (own.empty()) continue;
        double highest = 0.0, total = 0.0;
        for (const AlphaLine& l : own) {
            highest = std::max(highest, l.energy);
            total += l.yield;
        }
        // An alpha loses energy on its way; only the resolution lifts a count above its line.
        if (highest >= windowLow) continue;
        std::vector<AlphaLine> strongest = own;
        std::sort(strongest.begin(), strongest.end(),
                  [](const AlphaLine& a, const AlphaLine& b) { return a.yield > b.yield; });
        std::string named;
        for (std::size_t k = 0; k < std::min<std::size_t>(3, strongest.size()); ++k) {
            char text[64];
            std::snprintf(text, sizeof text, "%s%.1f keV %.1f %%", k > 0 ? ", " : "",
                          strongest[k].energy, 100.0 * strongest[k].yield / total);
            named += text;
        }
        char window[96];
        std::snprintf(window, sizeof window, "%.6g to %.6g keV", windowLow, windowHigh);
        throw FitError(source + ": nuclide " + own.front().nuclide + ": its alpha lines (" + named +
                       ") lie below the window (" + window +
                       "), where none of its counts can fall; widen key 'window_keV' or leave "
                       "the nuclide out");
    }
}

std::vector<std::string> windowWarnings(const MeasuredWindow& window,
                                        const std::vector<double>& calibration,
                                        std::size_t channels)
{
    std::vector<std::string> warnings;
    const double first = calibrationKeV(calibration, 0.0);
    const double last = calibrationKeV(calibration, static_cast<double>(channels));
    const bool identity =
        calibration.size() >= 2 && calibration[0] == 0.0 && calibration[1] == 1.0 &&
        std::all_of(calibration.begin() + 2, calibration.end(), [](double c) { return c == 0.0; });
    if (identity) {
        warnings.push_back("the calibration is keV = i, 1 keV per channel from 0: are the file's "
                           "\"keV\" its channel numbers? Give its calibration with key "
                           "'calibration', or calibration = \"auto\"");
    } else if (last - first < 1000.0) {
        warnings.push_back("the calibration spans only " + keV(last - first) + " keV over the " +
                           std::to_string(channels) + " channels (" + keV(first) + " to " +
                           keV(last) +
                           " keV), where an alpha spectrum spans 1 to 20 MeV: are its energies "
                           "channel numbers, or in another unit?");
    }
    for (const bool top : {false, true}) {
        const EmptyEdge e = emptyEdge(window.counts, top);
        if (e.run < emptyEdgeChannels ||
            e.inside < countsBesideRun * static_cast<double>(besideRun))
            continue;
        const std::size_t n = window.counts.size();
        const double from = top ? window.low[n - e.run] : window.low.front();
        const double to = top ? window.high.back() : window.high[e.run - 1];
        warnings.push_back("the window's " + std::string(top ? "top " : "lowest ") +
                           std::to_string(e.run) + " channels (" + keV(from) + " to " + keV(to) +
                           " keV) hold no count, though the " + std::to_string(besideRun) +
                           " next to them hold " + std::to_string(std::llround(e.inside)) +
                           ": the counts stop short there (a converter's level?), and the "
                           "window reaches past them");
    }
    return warnings;
}
