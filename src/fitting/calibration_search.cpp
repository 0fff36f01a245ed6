// calibration_search.cpp: peaks found in a measured alpha spectrum, matched to the strongest
// alpha lines of the nuclides named, and the linear calibration through them.
#include "fitting/calibration_search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "common/stop.h"
#include "fitting/amplitudes.h"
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
// Relative standard error of the peaks' gain below which the peaks give the gain rather than the
// file's calibration; without one the peaks must give it to this, or there is no calibration.
constexpr double gainFromPeaksPrecision = 0.005;
constexpr double gainOnlyFromPeaksPrecision = 0.02;
// A peak taken as a nuclide's weaker lines alone holds at least this share of what their yields
// and the nuclide's main peak imply (and no more than 2.5 times it): a bump in a strong peak's
// low tail is not the nuclide's next line.
constexpr double weakPeakLeast = 0.25;
// Peaks closer than this (keV) to the nuclides' lines are an alpha spectrum's (below them the
// energy lost on the way, above them the resolution): the most significant there must be one of
// the matched.
constexpr double linesRegionBelow = 300.0;
constexpr double linesRegionAbove = 100.0;
// Matched peaks whose squared residuals, in their standard errors, exceed this per degree of
// freedom (3 standard errors on average) are not the lines they were taken for.
constexpr double residualChi2PerPeak = 9.0;
// Candidates (distinct matches, best first) tried until one passes.
constexpr std::size_t triedCandidates = 12;
// A stored calibration guides the search when a match agrees with it to within these.
constexpr double storedGainTolerance = 0.05;
constexpr double storedEnergyTolerance = 60.0;  // keV
// ... and is followed when its best match explains nearly as much as the best of all.
constexpr double storedScoreShare = 0.9;
// Peaks that seed candidate calibrations (pairs of them), and peaks scored against a candidate.
constexpr std::size_t seedPeaks = 8;
constexpr std::size_t scoredPeaks = 24;

// Significant figures of a gain in the report and messages.
constexpr int textDigits = 7;

[[noreturn]] void searchError(const CalibrationSearchOptions& options, const std::string& what)
{
    stopRun("ERROR: calibration from the peaks of \"" + options.spectrumName + "\": " + what);
}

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
    std::map<std::string, std::vector<AlphaLine>> strong;  // strongLines of the nuclides named
    std::map<std::string, double> shifts;
    Amounts amounts;
    std::map<long, std::vector<Blend>> blendsBySigma;  // by sigma in 0.25 keV steps
    double sigmaChannels = 0.0;
    double channels = 0.0;

    double sigmaKeV(double gain) const { return std::max(minSigmaKeV, sigmaChannels * gain); }
    const std::vector<Blend>& blends(double gain) { return blendsAt(sigmaKeV(gain)); }
    const std::vector<Blend>& blendsAt(double sigma)
    {
        const long key = std::lround(sigma * 4.0);
        auto found = blendsBySigma.find(key);
        if (found == blendsBySigma.end())
            found = blendsBySigma
                        .emplace(key, expectedPeaks(strong, 0.25 * static_cast<double>(key), shifts,
                                                    amounts))
                        .first;
        return found->second;
    }
    void setAmounts(const Amounts& a)
    {
        amounts = a;
        blendsBySigma.clear();
    }
};

/// The blends at `gain` with only the lines of the nuclides in `present` (a blend of none of
/// them as it is): a nuclide named but absent makes no peak uncertain.
std::vector<Blend> presentBlends(SearchState& state, const std::set<std::string>& present,
                                 double gain)
{
    std::vector<Blend> out = state.blends(gain);
    bool changed = false;
    for (Blend& b : out) {
        std::vector<LineGroup> kept;
        for (const LineGroup& g : b.groups)
            if (present.count(g.nuclide)) kept.push_back(g);
        if (kept.empty() || kept.size() == b.groups.size()) continue;
        b.groups = kept;
        changed = true;
    }
    if (changed) placeBlends(out, state.sigmaKeV(gain), state.amounts);
    return out;
}

/// Distance (keV) of energy `e` from the places of blend `b`.
double distance(const Blend& b, double e)
{
    return e < b.low ? b.low - e : (e > b.high ? e - b.high : 0.0);
}

/// How well calibration `line` explains the peaks: each peak taken as the nearest expected peak
/// within the tolerance (one peak per expected peak, nearest first), a nuclide's weaker peaks
/// only where its strongest one is matched too (or lies outside the channels) and about as large
/// as its yields make them; the score is the sum of the matched peaks' significances.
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
        const double e = line.at(peaks[p].channel);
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
    const double lowest = line.at(0.0), highest = line.at(state.channels);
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
        // A peak of weaker lines only (no nuclide's strongest): about as large as their shares
        // of their nuclides' strongest peaks make it.
        bool valid = false;
        double implied = 0.0, allowed = 0.0;
        for (const LineGroup& g : blends[b].groups) {
            auto present = mainHeight.find(g.nuclide);
            if (present == mainHeight.end()) continue;
            if (g.main || present->second == 0.0) {
                valid = true;
                break;
            }
            implied += present->second * g.share / mainShare[g.nuclide];
            allowed += present->second * (2.5 * g.share / mainShare[g.nuclide] + 0.1);
        }
        if (!valid &&
            !(implied > 0.0 && peak.height <= allowed && peak.height >= weakPeakLeast * implied))
            continue;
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

/// True when `line` keeps to what an alpha spectrometer's channels can be: 1 to 20 MeV over
/// them, channel 0 no lower than lowestOffset.
bool withinLimits(const Line& line, double channels)
{
    return line.c1 * channels >= minFullScale && line.c1 * channels <= maxFullScale &&
           line.c0 >= lowestOffset;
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

/// A candidate calibration and what it matches.
struct Candidate {
    Scored scored;
    Line line;
    bool nearStored = false;  // it agrees with the file's own calibration
    std::vector<std::pair<std::size_t, double>> key;
};

/// Candidate calibrations: two peaks taken as two expected peaks, or one peak with the stored
/// gain (or zero energy at channel 0). Each is scored by what it explains; the distinct matches,
/// best first (the best near the file's calibration before the rest when it explains nearly as
/// much as the best of all).
std::vector<Candidate> scoreCandidates(SearchState& state, const PeakSearch& found,
                                       const std::vector<double>& stored)
{
    const std::vector<FoundPeak>& peaks = found.peaks;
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
    std::map<std::vector<std::pair<std::size_t, double>>, Candidate> byKey;
    auto consider = [&](const Line& line, const std::vector<double>& at) {
        if (!withinLimits(line, state.channels) || found.sigma * line.c1 > maxSigmaKeV) return;
        Candidate c{scoreCandidate(state, line, toleranceFor(state, line)),
                    line,
                    haveStored && nearStored(line, at),
                    {}};
        if (c.scored.score <= 0.0) return;
        c.key = signature(state, c.scored, line);
        auto [entry, added] = byKey.emplace(c.key, c);
        if (added) return;
        const bool near = entry->second.nearStored || c.nearStored;
        if (c.scored.score > entry->second.scored.score) entry->second = c;
        entry->second.nearStored = near;
    };
    const std::size_t seeds = std::min(peaks.size(), seedPeaks);
    const std::vector<Blend> nominal =
        haveStored ? state.blends(calibrationSlope(stored, peaks[0].channel))
                   : state.blendsAt(typicalSigmaKeV);
    for (std::size_t a = 0; a < seeds; ++a) {
        const double xa = peaks[a].channel;
        for (const Blend& ba : nominal) {
            const double ea = ba.place;
            if (haveStored)
                consider({ea - calibrationSlope(stored, xa) * xa, calibrationSlope(stored, xa)},
                         {xa});
            consider({0.0, ea / xa}, {xa});
            for (std::size_t b = 0; b < seeds; ++b) {
                const double xb = peaks[b].channel;
                if (!(xb > xa)) continue;
                for (const Blend& bb : nominal) {
                    const double eb = bb.place;
                    if (!(eb > ea)) continue;
                    const double gain = (eb - ea) / (xb - xa);
                    consider({ea - gain * xa, gain}, {xa, xb});
                }
            }
        }
    }
    std::vector<Candidate> ranked;
    for (auto& entry : byKey) ranked.push_back(std::move(entry.second));
    std::stable_sort(ranked.begin(), ranked.end(), [](const Candidate& a, const Candidate& b) {
        return a.scored.score > b.scored.score;
    });
    if (haveStored) {
        const auto near = std::find_if(ranked.begin(), ranked.end(),
                                       [](const Candidate& c) { return c.nearStored; });
        if (near != ranked.end() && near->scored.score >= storedScoreShare * ranked[0].scored.score)
            std::rotate(ranked.begin(), near, near + 1);
    }
    return ranked;
}

/// A calibration through matched peaks and where its gain came from; `determined` false when
/// the peaks do not give the gain and no stored one may stand in.
struct GainFit {
    Line line;
    GainSource source = GainSource::peaks;
    double gainError = std::numeric_limits<double>::infinity();  // relative
    bool determined = false;
    bool withinLimits = false;  // the line through the peaks keeps to the channels' limits
    // Of each match: its peak's channel, the place it is taken for and how well that is known.
    std::vector<double> channel, place, sigma;
};

/// The calibration through every matched peak of `scored` (matched under `scoredWith`): offset
/// and gain from the peaks when they give the gain well enough, else the file's gain with the
/// offset from them.
GainFit fitMatches(SearchState& state, const PeakSearch& found, const std::vector<double>& stored,
                   bool useStored, const Scored& scored, const Line& scoredWith)
{
    const std::vector<Blend> blends = presentBlends(state, scored.present, scoredWith.c1);
    std::vector<double> x, e, sigma;
    double weightSum = 0.0, meanX = 0.0;
    for (const Assignment& m : scored.matches) {
        const FoundPeak& p = found.peaks[m.peak];
        const Blend& b = blends[m.blend];
        // The place of a peak: its counting statistics, the tail's effect and, for lines of
        // several nuclides, how well their amounts are known.
        const double width = found.sigma * scoredWith.c1;
        const double statistical =
            width / std::sqrt(std::max(p.height * std::max(found.sigma, 1.0), 1.0));
        const double s = std::hypot(placeSystematic, statistical,
                                    (b.amountsKnown ? 0.25 : 0.5) * (b.high - b.low));
        x.push_back(p.channel);
        e.push_back(b.place);
        sigma.push_back(s);
        weightSum += 1.0 / (s * s);
        meanX += p.channel / (s * s);
    }
    meanX /= weightSum;
    GainFit fit;
    fit.channel = x;
    fit.place = e;
    fit.sigma = sigma;
    double gainError = 0.0;
    fit.line = weightedLine(x, e, sigma, 0.0, gainError);
    fit.gainError =
        fit.line.c1 > 0.0 ? gainError / fit.line.c1 : std::numeric_limits<double>::infinity();
    const bool plausible = withinLimits(fit.line, state.channels);
    fit.withinLimits = plausible;
    if (plausible &&
        fit.gainError <= (useStored ? gainFromPeaksPrecision : gainOnlyFromPeaksPrecision)) {
        fit.determined = true;
        return fit;
    }
    if (useStored) {
        fit.source = GainSource::storedCalibration;
        fit.line = weightedLine(x, e, sigma, calibrationSlope(stored, meanX), gainError);
        fit.determined = true;
    }
    return fit;
}

/// Where the matches settle: the calibration through the matched peaks, then the peaks matched
/// again with it, until they are the same.
struct Settled {
    Scored matches;
    Line scoredWith;
    GainFit fit;
};

Settled settle(SearchState& state, const PeakSearch& found, const std::vector<double>& stored,
               bool useStored, Scored current, Line scoredWith)
{
    for (int pass = 0; pass < 6; ++pass) {
        const GainFit next = fitMatches(state, found, stored, useStored, current, scoredWith);
        if (!next.determined) break;
        const Scored again = scoreCandidate(state, next.line, toleranceFor(state, next.line));
        if (again.matches.empty() ||
            signature(state, again, next.line) == signature(state, current, scoredWith))
            break;
        current = again;
        scoredWith = next.line;
    }
    return {current, scoredWith, fitMatches(state, found, stored, useStored, current, scoredWith)};
}

/// The amount of each nuclide (decays seen, in the units of the peaks' heights) from the heights
/// of the matched peaks: each is the sum of its lines' shares times their nuclides' amounts (a
/// Poisson fit of the heights, none negative). A nuclide whose lines share every peak with
/// another's, and which appears in one peak only, cannot be told from it: it is left out, and
/// the peaks it is in are placed as if the amounts were unknown.
Amounts estimateAmounts(SearchState& state, const PeakSearch& found, const Scored& scored,
                        const Line& line)
{
    const std::vector<Blend> blends = presentBlends(state, scored.present, line.c1);
    std::vector<std::string> names;
    for (const auto& entry : state.strong) names.push_back(entry.first);
    std::vector<double> heights;
    std::vector<std::vector<double>> columns(names.size());
    std::map<std::string, int> rows;
    std::map<std::string, bool> alone;  // in a peak of its own lines only
    for (const Assignment& m : scored.matches) {
        const Blend& b = blends[m.blend];
        heights.push_back(found.peaks[m.peak].height);
        std::set<std::string> in;
        for (std::size_t k = 0; k < names.size(); ++k) {
            double share = 0.0;
            for (const LineGroup& g : b.groups)
                if (g.nuclide == names[k]) share += g.share;
            columns[k].push_back(share);
            if (share > 0.0) {
                ++rows[names[k]];
                in.insert(names[k]);
            }
        }
        if (in.size() == 1) alone[*in.begin()] = true;
    }
    if (heights.empty()) return {};
    const ProfiledAmplitudes fitted = profileAmplitudes(heights, columns);
    Amounts amounts;
    for (std::size_t k = 0; k < names.size(); ++k)
        if (rows[names[k]] >= 2 || alone[names[k]] || fitted.values[k] == 0.0)
            amounts[names[k]] = fitted.values[k];
    return amounts;
}

/// The peaks named as lines under the final calibration `line`, by channel, with their
/// residuals, and where the file's own calibration places them against their lines.
void nameMatches(SearchState& state, const PeakSearch& found, const std::vector<double>& stored,
                 const Scored& current, const Line& scoredWith, const Line& line,
                 CalibrationSearch& result)
{
    const bool haveStored = stored.size() >= 2;
    const std::vector<Blend> blends = presentBlends(state, current.present, scoredWith.c1);
    double storedSum = 0.0;
    for (const Assignment& m : current.matches) {
        const FoundPeak& p = found.peaks[m.peak];
        const Blend& b = blends[m.blend];
        // The peak is taken as the strongest line of the group nearest to it; the others
        // under it are named as overlapping.
        const double e = line.at(p.channel);
        const LineGroup* nearest = &b.groups[0];
        for (const LineGroup& g : b.groups)
            if (std::fabs(g.position - e) < std::fabs(nearest->position - e)) nearest = &g;
        MatchedPeak matched;
        matched.channel = p.channel;
        matched.nuclide = nearest->nuclide;
        matched.energy = nearest->strongest.energy;
        matched.yield = nearest->strongest.yield;
        matched.place = b.place;
        matched.residual = e - b.place;
        for (const LineGroup& g : b.groups)
            if (&g != nearest) matched.overlapping.push_back(g.strongest);
        result.peaks.push_back(matched);
        const auto s = state.shifts.find(nearest->nuclide);
        const double shift = s == state.shifts.end() ? 0.0 : s->second;
        if (haveStored) storedSum += calibrationKeV(stored, p.channel) - (b.place + shift);
    }
    std::sort(result.peaks.begin(), result.peaks.end(),
              [](const MatchedPeak& a, const MatchedPeak& b) { return a.channel < b.channel; });
    if (haveStored && !result.peaks.empty())
        result.storedAbove = storedSum / static_cast<double>(result.peaks.size());
}

/// "channel 692 taken as Am-241 5442.8 keV" for each matched peak.
std::string peakList(const std::vector<MatchedPeak>& peaks)
{
    std::string text;
    for (const MatchedPeak& p : peaks)
        text += (text.empty() ? "" : ", ") + std::string("channel ") +
                std::to_string(static_cast<long>(std::floor(p.channel))) + " taken as " +
                p.nuclide + " " + fixed(p.energy, 1) + " keV";
    return text;
}

std::string lineText(const Line& line)
{
    return "keV = " + fixed(line.c0, 2) + " + " + general(line.c1, textDigits) + " i";
}

}  // namespace

namespace {

/// Why the calibration settled from a candidate is not one to return ("" when it is): the most
/// significant peak among the lines left out, a gain the peaks do not give (one peak, peaks too
/// close together) and no stored one to stand in, a line outside the channels' limits, or peaks
/// that do not lie on it.
std::string refusal(const PeakSearch& found, SearchState& state,
                    const std::map<std::string, std::vector<AlphaLine>>& byNuclide,
                    const Settled& settled, const CalibrationSearch& named, bool haveStored,
                    bool hasStored, double minSignificance)
{
    const GainFit& fit = settled.fit;
    const Line& line = fit.determined ? fit.line : settled.scoredWith;
    double lowest = std::numeric_limits<double>::infinity(), highest = -lowest;
    for (const auto& [nuclide, strongOnes] : state.strong) {
        lowest = std::min(lowest, strongOnes.front().energy);
        highest = std::max(highest, strongOnes.back().energy);
    }
    // The peaks taken as nuclides' strongest lines are the most significant among the lines:
    // no peak there is left out that stands out more than the least of them.
    double leastMain = std::numeric_limits<double>::infinity();
    const std::vector<Blend>& blends = state.blends(settled.scoredWith.c1);
    for (const Assignment& m : settled.matches.matches)
        for (const LineGroup& g : blends[m.blend].groups)
            if (g.main && settled.matches.present.count(g.nuclide))
                leastMain = std::min(leastMain, found.peaks[m.peak].significance);
    for (std::size_t k = 0; k < found.peaks.size(); ++k) {
        const double e = line.at(found.peaks[k].channel);
        if (e < lowest - linesRegionBelow || e > highest + linesRegionAbove) continue;
        if (!(found.peaks[k].significance > leastMain)) break;
        const bool matched =
            std::any_of(settled.matches.matches.begin(), settled.matches.matches.end(),
                        [&](const Assignment& m) { return m.peak == k; });
        if (matched) continue;
        return "the best match of its peaks with the lines of " + nuclideList(byNuclide) + " (" +
               peakList(named.peaks) + "; " + lineText(line) + ") leaves out its " +
               (k == 0 ? std::string("most significant peak") : "peak") + ", at channel " +
               std::to_string(static_cast<long>(std::floor(found.peaks[k].channel))) + " (" +
               fixed(e, 0) + " keV by that match)" +
               (k == 0 ? "" : ", which stands out more than a nuclide's strongest line it took");
    }
    // A matched nuclide's weaker lines stand out too, where their yields make them clear: a peak
    // taken for a nuclide's strongest line without them is another nuclide's, or a bump.
    std::map<std::string, std::pair<double, double>> mainOf;  // significance and share
    for (const Assignment& m : settled.matches.matches)
        for (const LineGroup& g : blends[m.blend].groups)
            if (g.main && blends[m.blend].groups.size() == 1)
                mainOf[g.nuclide] = {found.peaks[m.peak].significance, g.share};
    for (std::size_t b = 0; b < blends.size(); ++b) {
        const Blend& blend = blends[b];
        const LineGroup& g = blend.groups.front();
        if (blend.groups.size() != 1 || g.main || !mainOf.count(g.nuclide)) continue;
        if (g.position < line.at(0.0) || g.position > line.at(state.channels)) continue;
        if (std::any_of(settled.matches.matches.begin(), settled.matches.matches.end(),
                        [&](const Assignment& m) { return m.blend == b; }))
            continue;
        const auto [significance, share] = mainOf[g.nuclide];
        const double expected = significance * std::sqrt(g.share / share);
        if (expected < 2.0 * minSignificance) continue;
        return "the best match of its peaks with the lines of " + nuclideList(byNuclide) + " (" +
               peakList(named.peaks) + "; " + lineText(line) + ") finds no peak of " + g.nuclide +
               " " + fixed(g.strongest.energy, 1) + " keV (at channel " +
               std::to_string(static_cast<long>(std::floor((g.position - line.c0) / line.c1))) +
               "), which its strongest line's peak makes about " + fixed(expected, 0) +
               " standard deviations high";
    }
    const std::string noStored =
        haveStored ? ""
        : hasStored
            ? ", and the file's own calibration does not agree with this match to lend its gain"
            : ", and the file has no calibration whose gain could stand in";
    if (!fit.determined) {
        std::set<double> distinct(fit.place.begin(), fit.place.end());
        if (distinct.size() < 2)
            return "only one of its peaks (" + peakList(named.peaks) +
                   ") matches a line: one peak gives no gain" + noStored;
        if (!fit.withinLimits)
            return "the line through its matched peaks (" + peakList(named.peaks) + "), " +
                   lineText(fit.line) + ", puts " + fixed(fit.line.at(0.0), 0) + " to " +
                   fixed(fit.line.at(state.channels), 0) + " keV on its " +
                   std::to_string(static_cast<long>(state.channels)) +
                   " channels, not 1 to 20 MeV from -500 keV or more";
        return "its matched peaks (" + peakList(named.peaks) +
               ") lie too close together to give the gain (+- " + fixed(100.0 * fit.gainError, 1) +
               " %, more than " + fixed(100.0 * gainOnlyFromPeaksPrecision, 0) + " %)" + noStored;
    }
    if (!withinLimits(line, state.channels))
        return "the calibration through its peaks, " + lineText(line) + ", puts " +
               fixed(line.at(0.0), 0) + " to " + fixed(line.at(state.channels), 0) +
               " keV on its " + std::to_string(static_cast<long>(state.channels)) +
               " channels, not 1 to 20 MeV from -500 keV or more";
    // Peaks that do not lie on the line are not the lines they were taken for.
    double chi2 = 0.0, worst = 0.0;
    for (std::size_t k = 0; k < fit.channel.size(); ++k) {
        const double r = line.at(fit.channel[k]) - fit.place[k];
        chi2 += r * r / (fit.sigma[k] * fit.sigma[k]);
        worst = std::max(worst, std::fabs(r));
    }
    const std::set<double> distinct(fit.place.begin(), fit.place.end());
    const int free = fit.source == GainSource::peaks ? 2 : 1;
    const int dof = static_cast<int>(distinct.size()) - free;
    if (dof >= 1 && chi2 > residualChi2PerPeak * dof)
        return "its matched peaks (" + peakList(named.peaks) +
               ") do not lie on one straight line: residuals of up to " + fixed(worst, 1) + " keV";
    return "";
}

}  // namespace

CalibrationSearch searchCalibration(const std::vector<double>& counts,
                                    const std::vector<double>& stored,
                                    const std::vector<AlphaLine>& lines,
                                    const CalibrationSearchOptions& options)
{
    SearchState state;
    std::map<std::string, std::vector<AlphaLine>> byNuclide;
    for (const AlphaLine& line : lines)
        if (line.yield > 0.0 && line.energy > 0.0) byNuclide[line.nuclide].push_back(line);
    if (byNuclide.empty()) searchError(options, "no alpha line to match its peaks with");
    state.strong = strongLines(byNuclide);
    for (const auto& [nuclide, shift] : options.peakShifts)
        if (byNuclide.count(nuclide)) state.shifts[nuclide] = shift;

    const PeakSearch found = findPeaks(counts, options.minSignificance);
    if (found.peaks.empty())
        searchError(options, "no peak stands out of its counts by " +
                                 general(options.minSignificance, textDigits) +
                                 " standard deviations");
    state.peaks = &found.peaks;
    state.sigmaChannels = found.sigma;
    state.channels = static_cast<double>(counts.size());

    const bool haveStored = stored.size() >= 2 && !options.gainFromPeaksOnly;
    const std::vector<double> usable = haveStored ? stored : std::vector<double>{};
    const std::vector<Candidate> candidates = scoreCandidates(state, found, usable);
    if (candidates.empty()) {
        const FoundPeak& top = found.peaks[0];
        searchError(options, "its peaks (" + std::to_string(found.peaks.size()) +
                                 " found, the most significant at channel " +
                                 std::to_string(static_cast<long>(std::floor(top.channel))) +
                                 ") match no line of " + nuclideList(byNuclide) +
                                 " on an energy scale of 1 to 20 MeV over its " +
                                 std::to_string(counts.size()) +
                                 " channels with peaks of an alpha spectrum's width");
    }

    // The best candidates in turn, until one settles into a calibration that passes.
    std::string firstRefusal;
    for (std::size_t k = 0; k < std::min(candidates.size(), triedCandidates); ++k) {
        const Candidate& candidate = candidates[k];
        const bool useStored = haveStored && candidate.nearStored;
        // The matches settled with the amounts unknown, then with the amounts the peaks give:
        // they place the peaks of lines of several nuclides.
        state.setAmounts({});
        Settled settled = settle(state, found, usable, useStored, candidate.scored, candidate.line);
        for (int round = 0; round < 3 && settled.fit.determined; ++round) {
            state.setAmounts(estimateAmounts(state, found, settled.matches, settled.fit.line));
            const Scored again =
                scoreCandidate(state, settled.fit.line, toleranceFor(state, settled.fit.line));
            if (again.matches.empty()) break;
            settled = settle(state, found, usable, useStored, again, settled.fit.line);
        }
        CalibrationSearch result;
        result.shifts = state.shifts;
        result.storedIgnored = haveStored && !candidate.nearStored;
        const GainFit& fit = settled.fit;
        nameMatches(state, found, stored, settled.matches, settled.scoredWith,
                    fit.determined ? fit.line : settled.scoredWith, result);
        const std::string why = refusal(found, state, byNuclide, settled, result, useStored,
                                        haveStored, options.minSignificance);
        if (why.empty()) {
            result.calibration = {fit.line.c0, fit.line.c1};
            result.gainSource = fit.source;
            result.gainError = fit.gainError;
            return result;
        }
        if (firstRefusal.empty()) firstRefusal = why;
    }
    searchError(options, firstRefusal);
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
    for (const Blend& b :
         expectedPeaks(strongLines(byNuclide), std::max(minSigmaKeV, found.sigma * gain), {}, {}))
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
        text += " (residual " + std::string(p.residual >= 0.0 ? "+" : "") + fixed(p.residual, 1) +
                " keV)";
    }
    const double c0 = search.calibration.empty() ? 0.0 : search.calibration[0];
    const double c1 = search.calibration.size() < 2 ? 0.0 : search.calibration[1];
    text += "; keV = " + fixed(c0, 2) + " + " + general(c1, textDigits) + " i";
    switch (search.gainSource) {
    case GainSource::peaks:
        text +=
            ", gain (+- " + fixed(100.0 * search.gainError, 2) + " %) and offset from the peaks";
        break;
    case GainSource::storedCalibration:
        text += ", offset from the peaks, gain from the file's calibration";
        break;
    }
    std::string shifts;
    for (const auto& [nuclide, shift] : search.shifts)
        shifts += (shifts.empty() ? "" : ", ") + nuclide + " " + fixed(shift, 1) + " keV";
    if (!shifts.empty())
        text += "; the peaks were compared with the lines less the energy the start values lose "
                "before the detector (" +
                shifts + "), which the offset holds";
    if (search.storedIgnored) {
        text += "; the file's calibration agrees with no match and was not used";
    } else if (search.storedAbove) {
        text += "; the file's own calibration puts the peaks " +
                fixed(std::fabs(*search.storedAbove), 1) + " keV " +
                (*search.storedAbove >= 0.0 ? "above" : "below") + " their lines";
    }
    return text;
}
