// calibration_search.cpp: peaks found in a measured alpha spectrum, matched to the strongest
// alpha lines of the nuclides named, and the linear calibration through them.
#include "fitting/calibration_search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "common/stop.h"
#include "fitting/calibration_internals.h"
#include "fitting/number_text.h"
#include "spectrum/spectrum.h"

using namespace calibrationInternals;

namespace {

// An alpha spectrometer's channels span 1 to 20 MeV in all: a biased amplifier spreads a few
// MeV around the lines, a linear one starts near 0 and ends between 6 and 20 MeV.
constexpr double minFullScale = 1000.0;   // keV
constexpr double maxFullScale = 20000.0;  // keV
constexpr double lowestOffset = -500.0;   // keV at channel 0: an ADC's zero may sit below it
// No alpha detector resolves lines closer than a few keV: the narrowest peak (sigma, keV)
// assumed when channels are too wide to show the width.
constexpr double minSigmaKeV = 4.0;
// The widest alpha peaks (sigma, keV) of a source worth calibrating with: a thick deposit, or
// air between source and detector, broadens them to a FWHM of 100 to 200 keV.
constexpr double maxSigmaKeV = 100.0;
// The width (sigma, keV) of a typical alpha peak, for the lines that seed the search before a
// gain gives the width of the peaks found.
constexpr double typicalSigmaKeV = 8.0;
// How well a peak's place reflects its line, beyond counting statistics (keV): the shape of the
// low-energy tail and unresolved weak lines move the high-energy side by about this much.
constexpr double placeSystematic = 1.0;
// Relative standard error of the peaks' gain below which the peaks give the gain; with a larger
// one (lines close together) the file's calibration or zero offset gives it.
constexpr double gainFromPeaksPrecision = 0.005;
// A stored calibration guides the search when a match agrees with it to within these.
constexpr double storedGainTolerance = 0.05;
constexpr double storedEnergyTolerance = 60.0;  // keV
// ... and is followed when its best match explains nearly as much as the best of all.
constexpr double storedScoreShare = 0.9;
// Peaks that seed candidate calibrations (pairs of them), and peaks scored against a candidate.
constexpr std::size_t seedPeaks = 8;
constexpr std::size_t scoredPeaks = 24;

[[noreturn]] void searchError(const CalibrationSearchOptions& options, const std::string& what)
{
    stopRun("ERROR: calibration from the peaks of \"" + options.spectrumName + "\": " + what);
}

// Significant figures of the gain and the significance in the search's texts.
constexpr int textDigits = 7;

/// A linear calibration keV = c0 + c1 i.
struct Line {
    double c0 = 0.0, c1 = 0.0;
    double at(double i) const { return c0 + c1 * i; }
};

/// Peak `peak` (index into the found peaks) taken as blend `blend`.
struct Assignment {
    std::size_t peak = 0;
    std::size_t blend = 0;
};

struct Scored {
    double score = -1.0;
    std::vector<Assignment> matches;
    std::set<std::string> present;  // nuclides whose strongest peak is matched or outside
};

/// Everything a candidate calibration is judged with.
struct SearchState {
    const std::vector<FoundPeak>* peaks = nullptr;
    std::map<std::string, std::vector<AlphaLine>> byNuclide;
    std::map<long, std::vector<Blend>> blendsBySigma;  // by sigma in 0.25 keV steps
    double sigmaChannels = 0.0;
    double channels = 0.0;
    double shift = 0.0;

    double sigmaKeV(double gain) const { return std::max(minSigmaKeV, sigmaChannels * gain); }
    const std::vector<Blend>& blends(double gain) { return blendsAt(sigmaKeV(gain)); }
    const std::vector<Blend>& blendsAt(double sigma)
    {
        const long key = std::lround(sigma * 4.0);
        auto found = blendsBySigma.find(key);
        if (found == blendsBySigma.end())
            found = blendsBySigma
                        .emplace(key, expectedPeaks(byNuclide, 0.25 * static_cast<double>(key)))
                        .first;
        return found->second;
    }
};

/// Blend `b` with only the lines of the nuclides in `present` (all of them when none is): a
/// nuclide named but absent makes no peak uncertain.
Blend presentOnly(const Blend& b, const std::set<std::string>& present)
{
    Blend out;
    for (const LineGroup& g : b.groups) {
        if (!present.count(g.nuclide)) continue;
        out.low = out.groups.empty() ? g.position : std::min(out.low, g.position);
        out.high = out.groups.empty() ? g.position : std::max(out.high, g.position);
        out.groups.push_back(g);
    }
    return out.groups.empty() ? b : out;
}

/// Distance (keV) of energy `e` from the places of blend `b`.
double distance(const Blend& b, double e)
{
    return e < b.low ? b.low - e : (e > b.high ? e - b.high : 0.0);
}

/// How well calibration `line` explains the peaks: each peak taken as the nearest expected peak
/// within the tolerance (one peak per expected peak, nearest first), a nuclide's weaker peaks
/// only where its strongest one is matched too (or lies outside the channels) and not larger
/// than its yields allow; the score is the sum of the matched peaks' significances.
Scored scoreCandidate(SearchState& state, const Line& line, double tolerance)
{
    Scored result;
    const std::vector<FoundPeak>& peaks = *state.peaks;
    const std::vector<Blend>& blends = state.blends(line.c1);
    const std::size_t count = std::min(peaks.size(), scoredPeaks);
    struct Pair {
        double d;
        std::size_t peak, blend;
    };
    std::vector<Pair> pairs;
    for (std::size_t p = 0; p < count; ++p) {
        const double e = line.at(peaks[p].channel) + state.shift;
        for (std::size_t b = 0; b < blends.size(); ++b) {
            const double d = distance(blends[b], e);
            if (d <= tolerance) pairs.push_back({d, p, b});
        }
    }
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Pair& a, const Pair& b) { return a.d < b.d; });
    std::vector<int> peakOf(blends.size(), -1);
    std::vector<bool> peakUsed(count, false);
    for (const Pair& pair : pairs) {
        if (peakUsed[pair.peak] || peakOf[pair.blend] >= 0) continue;
        peakUsed[pair.peak] = true;
        peakOf[pair.blend] = static_cast<int>(pair.peak);
    }

    // Which nuclides show their strongest peak (or cannot: it lies outside the channels).
    const double lowest = line.at(0.0) + state.shift,
                 highest = line.at(state.channels) + state.shift;
    std::map<std::string, double> mainHeight;  // of present nuclides; 0 when outside
    for (std::size_t b = 0; b < blends.size(); ++b) {
        for (const LineGroup& g : blends[b].groups) {
            if (!g.main) continue;
            const bool inside = g.position >= lowest && g.position <= highest;
            if (peakOf[b] >= 0) {
                mainHeight[g.nuclide] = peaks[static_cast<std::size_t>(peakOf[b])].height;
            } else if (!inside) {
                mainHeight[g.nuclide] = 0.0;
            }
        }
    }
    std::map<std::string, double> mainShare;
    for (const Blend& b : blends)
        for (const LineGroup& g : b.groups)
            if (g.main) mainShare[g.nuclide] = g.share;
    result.score = 0.0;
    for (std::size_t b = 0; b < blends.size(); ++b) {
        if (peakOf[b] < 0) continue;
        const FoundPeak& peak = peaks[static_cast<std::size_t>(peakOf[b])];
        // A peak of weaker lines only (no nuclide's strongest): no larger than their shares of
        // their nuclides' strongest peaks allow.
        bool valid = false;
        double allowed = 0.0;
        for (const LineGroup& g : blends[b].groups) {
            auto present = mainHeight.find(g.nuclide);
            if (present == mainHeight.end()) continue;
            if (g.main || present->second == 0.0) {
                valid = true;
                break;
            }
            allowed += present->second * (2.5 * g.share / mainShare[g.nuclide] + 0.1);
        }
        if (!valid && !(allowed > 0.0 && peak.height <= allowed)) continue;
        result.score += peak.significance;
        result.matches.push_back({static_cast<std::size_t>(peakOf[b]), b});
    }
    for (const auto& entry : mainHeight) result.present.insert(entry.first);
    return result;
}

/// How far (keV) a peak may lie from an expected one under calibration `line`: two peak widths,
/// at least a channel and 5 keV.
double toleranceFor(const SearchState& state, const Line& line)
{
    return std::max({2.0 * state.sigmaKeV(line.c1), line.c1, 5.0});
}

/// Weighted straight line through (x, e) with standard errors `sigma` of e: the calibration
/// and the standard error of its gain. With `fixedGain` > 0 only the offset is fitted.
Line weightedLine(const std::vector<double>& x, const std::vector<double>& e,
                  const std::vector<double>& sigma, double fixedGain, double& gainError)
{
    double sw = 0.0, sx = 0.0, se = 0.0, sxx = 0.0, sxe = 0.0;
    for (std::size_t k = 0; k < x.size(); ++k) {
        const double w = 1.0 / (sigma[k] * sigma[k]);
        sw += w;
        sx += w * x[k];
        se += w * e[k];
        sxx += w * x[k] * x[k];
        sxe += w * x[k] * e[k];
    }
    Line line;
    const double det = sw * sxx - sx * sx;
    if (fixedGain > 0.0 || x.size() < 2 || !(det > 1e-12 * sw * sxx)) {
        line.c1 = fixedGain;
        line.c0 = (se - fixedGain * sx) / sw;
        gainError = std::numeric_limits<double>::infinity();
        return line;
    }
    line.c1 = (sw * sxe - sx * se) / det;
    line.c0 = (sxx * se - sx * sxe) / det;
    gainError = std::sqrt(sw / det);
    return line;
}

std::string nuclideList(const std::map<std::string, std::vector<AlphaLine>>& byNuclide)
{
    std::string names;
    for (const auto& entry : byNuclide) names += (names.empty() ? "" : ", ") + entry.first;
    return names;
}

double blendEnergy(const Blend& b) { return 0.5 * (b.low + b.high); }

/// The best-scoring candidate calibration, and the best near the file's own calibration.
struct Candidates {
    Scored best, bestNearStored;
    Line bestLine, bestNearStoredLine;
};

/// Candidate calibrations: two peaks taken as two expected peaks, or one peak with the stored
/// gain (or zero energy at channel 0). Each is scored by what it explains.
Candidates scoreCandidates(SearchState& state, const PeakSearch& found,
                           const std::vector<double>& stored)
{
    const std::vector<FoundPeak>& peaks = found.peaks;
    const double minGain = minFullScale / state.channels, maxGain = maxFullScale / state.channels;
    const bool haveStored = stored.size() >= 2;
    auto nearStored = [&](const Line& line, const std::vector<double>& at) {
        for (double x : at) {
            if (std::fabs(line.c1 - calibrationSlope(stored, x)) >
                storedGainTolerance * calibrationSlope(stored, x))
                return false;
            if (std::fabs(line.at(x) - calibrationKeV(stored, x)) > storedEnergyTolerance)
                return false;
        }
        return true;
    };
    Candidates c;
    auto consider = [&](const Line& line, const std::vector<double>& at) {
        if (!(line.c1 >= minGain && line.c1 <= maxGain) || line.c0 < lowestOffset ||
            found.sigma * line.c1 > maxSigmaKeV)
            return;
        const Scored scored = scoreCandidate(state, line, toleranceFor(state, line));
        if (scored.score > c.best.score) {
            c.best = scored;
            c.bestLine = line;
        }
        if (haveStored && nearStored(line, at) && scored.score > c.bestNearStored.score) {
            c.bestNearStored = scored;
            c.bestNearStoredLine = line;
        }
    };
    const std::size_t seeds = std::min(peaks.size(), seedPeaks);
    const std::vector<Blend> nominal =
        haveStored ? state.blends(calibrationSlope(stored, peaks[0].channel))
                   : state.blendsAt(typicalSigmaKeV);
    for (std::size_t a = 0; a < seeds; ++a) {
        const double xa = peaks[a].channel;
        for (const Blend& ba : nominal) {
            const double ea = blendEnergy(ba) - state.shift;
            if (haveStored)
                consider({ea - calibrationSlope(stored, xa) * xa, calibrationSlope(stored, xa)},
                         {xa});
            consider({0.0, ea / xa}, {xa});
            for (std::size_t b = 0; b < seeds; ++b) {
                const double xb = peaks[b].channel;
                if (!(xb > xa)) continue;
                for (const Blend& bb : nominal) {
                    const double eb = blendEnergy(bb) - state.shift;
                    if (!(eb > ea)) continue;
                    const double gain = (eb - ea) / (xb - xa);
                    consider({ea - gain * xa, gain}, {xa, xb});
                }
            }
        }
    }
    return c;
}

/// The calibration through the matched peaks of `scored` (matched under `scoredWith`), and
/// where its gain came from.
Line fitMatches(SearchState& state, const PeakSearch& found, const std::vector<double>& stored,
                bool useStored, const Scored& scored, const Line& scoredWith,
                GainSource& gainSource)
{
    const double minGain = minFullScale / state.channels, maxGain = maxFullScale / state.channels;
    const std::vector<Blend>& blends = state.blends(scoredWith.c1);
    std::vector<double> x, e, sigma;
    double weightSum = 0.0, meanX = 0.0;
    for (const Assignment& m : scored.matches) {
        const FoundPeak& p = found.peaks[m.peak];
        const Blend b = presentOnly(blends[m.blend], scored.present);
        // The place of a peak: its counting statistics, the tail's effect and, for lines of
        // several nuclides, anywhere between them.
        const double width = found.sigma * scoredWith.c1;
        const double statistical =
            width / std::sqrt(std::max(p.height * std::max(found.sigma, 1.0), 1.0));
        const double s = std::hypot(placeSystematic, statistical, 0.5 * (b.high - b.low));
        x.push_back(p.channel);
        e.push_back(blendEnergy(b) - state.shift);
        sigma.push_back(s);
        weightSum += 1.0 / (s * s);
        meanX += p.channel / (s * s);
    }
    meanX /= weightSum;
    double gainError = 0.0;
    const Line fitted = weightedLine(x, e, sigma, 0.0, gainError);
    const bool plausible = fitted.c1 >= minGain && fitted.c1 <= maxGain;
    if (plausible && gainError <= gainFromPeaksPrecision * fitted.c1) {
        gainSource = GainSource::peaks;
        return fitted;
    }
    if (useStored) {
        gainSource = GainSource::storedCalibration;
        return weightedLine(x, e, sigma, calibrationSlope(stored, meanX), gainError);
    }
    // Without a file calibration: zero energy at channel 0, unless two or more peaks clearly
    // say otherwise (a biased amplifier spreading a few MeV over the channels).
    const std::size_t best =
        static_cast<std::size_t>(std::min_element(sigma.begin(), sigma.end()) - sigma.begin());
    const double zeroGain = e[best] / x[best];
    if (plausible && std::isfinite(gainError) &&
        std::fabs(fitted.c1 - zeroGain) > 3.0 * gainError) {
        gainSource = GainSource::peaks;
        return fitted;
    }
    gainSource = GainSource::zeroOffset;
    return Line{0.0, zeroGain};
}

/// Matches compared by peak and line, the expected peaks being recomputed for each gain.
std::vector<std::pair<std::size_t, double>> signature(SearchState& state, const Scored& scored,
                                                      const Line& scoredWith)
{
    std::vector<std::pair<std::size_t, double>> out;
    for (const Assignment& m : scored.matches)
        out.emplace_back(m.peak, state.blends(scoredWith.c1)[m.blend].groups[0].strongest.energy);
    std::sort(out.begin(), out.end());
    return out;
}

/// The peaks named as lines under the final calibration `line`, by channel, and how far the
/// file's own calibration reads above it.
void nameMatches(SearchState& state, const PeakSearch& found, const std::vector<double>& stored,
                 const Scored& current, const Line& scoredWith, const Line& line,
                 CalibrationSearch& result)
{
    const bool haveStored = stored.size() >= 2;
    const std::vector<Blend>& blends = state.blends(scoredWith.c1);
    double storedSum = 0.0;
    for (const Assignment& m : current.matches) {
        const FoundPeak& p = found.peaks[m.peak];
        const Blend b = presentOnly(blends[m.blend], current.present);
        // The peak is taken as the strongest line of the group nearest to it; the others
        // under it are named as overlapping.
        const double e = line.at(p.channel) + state.shift;
        const LineGroup* nearest = &b.groups[0];
        for (const LineGroup& g : b.groups)
            if (std::fabs(g.position - e) < std::fabs(nearest->position - e)) nearest = &g;
        MatchedPeak matched;
        matched.channel = p.channel;
        matched.nuclide = nearest->nuclide;
        matched.energy = nearest->strongest.energy;
        matched.yield = nearest->strongest.yield;
        for (const LineGroup& g : b.groups)
            if (&g != nearest) matched.overlapping.push_back(g.strongest);
        result.peaks.push_back(matched);
        if (haveStored) storedSum += calibrationKeV(stored, p.channel) - line.at(p.channel);
    }
    std::sort(result.peaks.begin(), result.peaks.end(),
              [](const MatchedPeak& a, const MatchedPeak& b) { return a.channel < b.channel; });
    if (haveStored && !result.peaks.empty())
        result.storedOffset = storedSum / static_cast<double>(result.peaks.size());
}

}  // namespace

CalibrationSearch searchCalibration(const std::vector<double>& counts,
                                    const std::vector<double>& stored,
                                    const std::vector<AlphaLine>& lines,
                                    const CalibrationSearchOptions& options)
{
    SearchState state;
    for (const AlphaLine& line : lines)
        if (line.yield > 0.0 && line.energy > 0.0) state.byNuclide[line.nuclide].push_back(line);
    if (state.byNuclide.empty()) searchError(options, "no alpha line to match its peaks with");

    const PeakSearch found = findPeaks(counts, options.minSignificance);
    if (found.peaks.empty())
        searchError(options, "no peak stands out of its counts by " +
                                 general(options.minSignificance, textDigits) +
                                 " standard deviations");
    state.peaks = &found.peaks;
    state.sigmaChannels = found.sigma;
    state.channels = static_cast<double>(counts.size());
    state.shift = options.peakShift;

    const bool haveStored = stored.size() >= 2;
    const Candidates candidates = scoreCandidates(state, found, stored);
    CalibrationSearch result;
    Scored best = candidates.best;
    Line bestLine = candidates.bestLine;
    if (haveStored && candidates.bestNearStored.score > 0.0 &&
        candidates.bestNearStored.score >= storedScoreShare * best.score) {
        best = candidates.bestNearStored;
        bestLine = candidates.bestNearStoredLine;
    } else if (haveStored) {
        result.storedIgnored = true;
    }
    if (best.score <= 0.0) {
        const FoundPeak& top = found.peaks[0];
        searchError(options, "its peaks (" + std::to_string(found.peaks.size()) +
                                 " found, the most significant at channel " +
                                 std::to_string(static_cast<long>(std::floor(top.channel))) +
                                 ") match no line of " + nuclideList(state.byNuclide) +
                                 " on an energy scale of 1 to 20 MeV over its " +
                                 std::to_string(counts.size()) +
                                 " channels with peaks of an alpha spectrum's width");
    }

    // The calibration through the matched peaks, then the peaks matched again with it, until
    // the matches settle.
    const bool useStored = haveStored && !result.storedIgnored;
    Scored current = best;
    Line scoredWith = bestLine;
    for (int pass = 0; pass < 6; ++pass) {
        const Line next =
            fitMatches(state, found, stored, useStored, current, scoredWith, result.gainSource);
        const Scored again = scoreCandidate(state, next, toleranceFor(state, next));
        if (again.matches.empty() ||
            signature(state, again, next) == signature(state, current, scoredWith))
            break;
        current = again;
        scoredWith = next;
    }
    const Line line =
        fitMatches(state, found, stored, useStored, current, scoredWith, result.gainSource);
    result.calibration = {line.c0, line.c1};
    nameMatches(state, found, stored, current, scoredWith, line, result);
    return result;
}

double simulatedPeakShift(const std::vector<double>& simulated,
                          const std::vector<double>& calibration,
                          const std::vector<AlphaLine>& lines)
{
    const PeakSearch found = findPeaks(simulated);
    if (found.peaks.empty() || calibration.size() < 2 || lines.empty()) return 0.0;
    const double channel = found.peaks[0].channel;
    const double gain = calibrationSlope(calibration, channel);
    std::map<std::string, std::vector<AlphaLine>> byNuclide;
    byNuclide[lines[0].nuclide] = lines;
    for (const Blend& b : expectedPeaks(byNuclide, std::max(minSigmaKeV, found.sigma * gain)))
        for (const LineGroup& g : b.groups)
            if (g.main) return g.position - calibrationKeV(calibration, channel);
    return 0.0;
}

std::string calibrationReport(const CalibrationSearch& search)
{
    std::string text = "calibration:";
    bool first = true;
    for (const MatchedPeak& p : search.peaks) {
        text += first ? " " : ", ";
        first = false;
        text += "peak at channel " + std::to_string(static_cast<long>(std::floor(p.channel))) +
                " taken as " + p.nuclide + " " + fixed(p.energy, 1) + " keV";
        for (const AlphaLine& o : p.overlapping)
            text += " with " + o.nuclide + " " + fixed(o.energy, 1) + " keV";
    }
    const double c0 = search.calibration.empty() ? 0.0 : search.calibration[0];
    const double c1 = search.calibration.size() < 2 ? 0.0 : search.calibration[1];
    text += "; keV = " + fixed(c0, 2) + " + " + general(c1, textDigits) + " i";
    switch (search.gainSource) {
    case GainSource::peaks:
        text += ", gain from the peaks";
        break;
    case GainSource::storedCalibration:
        text += ", gain from the file's calibration";
        break;
    case GainSource::zeroOffset:
        text += ", gain from zero energy at channel 0";
        break;
    }
    if (search.storedIgnored) {
        text += "; the file's calibration agrees with no match and was not used";
    } else if (search.storedOffset != 0.0) {
        text += "; the file's calibration reads " + fixed(std::fabs(search.storedOffset), 1) +
                " keV " + (search.storedOffset > 0.0 ? "high" : "low");
    }
    return text;
}
