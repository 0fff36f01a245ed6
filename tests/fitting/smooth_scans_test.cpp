// Every value a fit may name moves the simulated spectrum smoothly: along nine neighbouring
// values the efficiency into the window and the mean energy of the expected spectrum change
// with second differences far below their statistical uncertainty, while the value does act
// (the summaries move by more than that uncertainty over the scan). Decays drawing from places
// in the stream that depended on the value, or counts where weights belong, give second
// differences of the order of the uncertainty itself, as the run's own decays show for a
// convex source.
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <sstream>

#include "fitting/fit.h"
#include "fitting/fit_config.h"
#include "fitting/response.h"
#include "fitting/simulation_fixture.h"

namespace {

constexpr double windowHigh = 5700.0;  // keV

/// The window from `low` (keV) in 2 keV channels.
MeasuredWindow scanWindow(double low)
{
    MeasuredWindow w;
    for (double e = low; e < windowHigh; e += 2.0) {
        w.low.push_back(e);
        w.high.push_back(e + 2.0);
        w.counts.push_back(0.0);
    }
    return w;
}

/// One point of a scan: the expected spectrum's efficiency into the window, its mean energy and
/// its spread (standard deviation), with the uncertainties of the deposits behind them.
struct ScanPoint {
    double efficiency = 0.0, mean = 0.0, width = 0.0;
    double efficiencySigma = 0.0, meanSigma = 0.0, widthSigma = 0.0;
};

ScanPoint scanPoint(const Deposits& deposits, const ResponseParameters& response, double low)
{
    const MeasuredWindow window = scanWindow(low);
    const std::vector<double> expected = expectedCounts(deposits, response, window);
    ScanPoint p;
    double total = 0.0, energy = 0.0, square = 0.0;
    for (std::size_t c = 0; c < expected.size(); ++c) {
        const double e = 0.5 * (window.low[c] + window.high[c]);
        total += expected[c];
        energy += expected[c] * e;
        square += expected[c] * e * e;
    }
    p.efficiency = total / deposits.decays;
    p.mean = energy / total;
    p.width = std::sqrt(square / total - p.mean * p.mean);
    const simulation::Summary s = simulation::summarise(deposits, low, windowHigh);
    p.efficiencySigma = s.efficiencySigma;
    p.meanSigma = s.meanSigma;
    // The spread's uncertainty from the weights: that of the variance, over twice the spread.
    double w = 0.0, variance = 0.0, varianceError = 0.0;
    for (std::size_t i = 0; i < deposits.counts.size(); ++i) {
        const double e = (static_cast<double>(i) + 0.5) * deposits.binWidth;
        if (e < low || e >= windowHigh) continue;
        w += deposits.counts[i];
        variance += deposits.counts[i] * (e - s.mean) * (e - s.mean);
    }
    variance /= w;
    for (std::size_t i = 0; i < deposits.counts.size(); ++i) {
        const double e = (static_cast<double>(i) + 0.5) * deposits.binWidth;
        if (e < low || e >= windowHigh) continue;
        const double d = (e - s.mean) * (e - s.mean) - variance;
        varianceError += deposits.countsSquared[i] * d * d;
    }
    p.widthSigma = std::sqrt(varianceError) / w / (2.0 * std::sqrt(variance));
    return p;
}

struct Scan {
    const char* what;
    deckfixture::Changes deck;
    const char* record;  // a deck record, or "" for a detector value
    int field;           // deck field (from 1); for M21 the layer is 1
    const char* detector;
    double first, step;
    int decays = 10000;
    double low = 4000.0;  // keV, the window's lower end
    // Second differences allowed, in standard deviations. Values that decide decay by decay
    // whether an alpha meets the detector (distances, radii, places) or a photon escapes the
    // sensitive volume move the spectrum by whole decays that change sides; their scans are
    // smooth to within the counting noise of those decays, which grows as the square root of
    // the step, and are held to 1 (decays that saw other random numbers give 2.4 on average).
    double bound = 0.35;
};

/// gtest names a scan by what it scans.
void PrintTo(const Scan& scan, std::ostream* out) { *out << scan.what; }

/// The points of a scan: nine values from `first` by `step`.
std::vector<ScanPoint> runScan(const Scan& scan, bool weighted = true)
{
    const FitTexts texts = readFitTexts(simulation::sourceDeck(scan.deck));
    FitParameter p;
    p.record = scan.record;
    p.field = scan.field;
    p.detectorValue = scan.detector;
    if (p.record == "M21") p.layer = 1;
    const bool deckValue = p.detectorValue.empty();
    const bool response = !deckValue && isResponseValue(p.detectorValue);
    std::vector<ScanPoint> points;
    Deposits fixed;
    if (response)
        fixed = simulateDeposits(textsWith(texts, {}, {}, scan.decays).deck, {}, 7, 2, 0.1, false,
                                 weighted);
    for (int k = 0; k < 9; ++k) {
        const double value = scan.first + k * scan.step;
        std::map<std::string, double> detectorValues;
        if (!deckValue && !response) detectorValues[p.detectorValue] = value;
        const std::string deck = deckValue ? textsWith(texts, {p}, {value}, scan.decays).deck
                                           : textsWith(texts, {}, {}, scan.decays).deck;
        const Deposits deposits =
            response ? fixed : simulateDeposits(deck, detectorValues, 7, 2, 0.1, false, weighted);
        ResponseParameters r = deposits.detectorFileResponse;
        if (response) applyResponseValue(r, p.detectorValue, value);
        points.push_back(scanPoint(deposits, r, scan.low));
    }
    return points;
}

/// The largest second difference of a summary along the scan, in units of its uncertainty,
/// and the change over the whole scan in the same units.
struct Roughness {
    double secondDifference = 0.0;
    double change = 0.0;
};
template <typename Value, typename Sigma>
Roughness roughness(const std::vector<ScanPoint>& points, Value value, Sigma sigma)
{
    Roughness r;
    for (std::size_t k = 1; k + 1 < points.size(); ++k) {
        const double second = value(points[k + 1]) - 2.0 * value(points[k]) + value(points[k - 1]);
        r.secondDifference = std::max(r.secondDifference, std::fabs(second) / sigma(points[k]));
    }
    r.change = std::fabs(value(points.back()) - value(points.front())) / sigma(points.front());
    return r;
}

std::string describe(const std::vector<ScanPoint>& points)
{
    std::ostringstream s;
    for (const ScanPoint& p : points) {
        s << "\n  efficiency " << p.efficiency << " +- " << p.efficiencySigma << ", mean " << p.mean
          << " +- " << p.meanSigma << ", width " << p.width << " +- " << p.widthSigma;
    }
    return s.str();
}

const deckfixture::Changes thickSource = {{"M14", "6.5 0.3 0          # M14"}};
const deckfixture::Changes ellipsoid = {{"M6", "e                  # M6"},
                                        {"M7", "1.0 0.8 0.6        # M7"},
                                        {"M22", "n                  # M22"}};
const deckfixture::Changes dummyLine = {{"M4", "dummy              # M4"},
                                        {"M5", "5.3                # M5"}};
const deckfixture::Changes coincidences = {{"M32", "y                  # M32"}};

const Scan scans[] = {
    {"source-detector distance", {}, "M2", 1, "", 6.0, 0.07, 10000, 4000.0, 1.0},
    {"alpha energy of a single line", dummyLine, "M5", 1, "", 5.2, 0.0007},
    {"sphere diameter", simulation::singleSphere, "M7", 1, "", 1.0, 0.012},
    {"ellipsoid semi-axis along z", ellipsoid, "M7", 3, "", 0.3, 0.006},
    {"particle density", simulation::singleSphere, "M10", 1, "", 1.5, 0.018},
    {"source density", thickSource, "M14", 1, "", 4.0, 0.12},
    {"source thickness", thickSource, "M14", 2, "", 0.2, 0.006},
    {"source thickness fluctuation (convex)", simulation::convexSource, "M14", 3, "", 0.0, 0.035},
    {"convex thickness at the centre", simulation::convexSource, "M17", 1, "", 0.1, 0.05},
    {"convex thickness at the rim", simulation::convexSource, "M17", 2, "", 0.6, 0.012},
    {"exponential fraction", simulation::exponentialSource, "M19", 1, "", 0.3, 0.008},
    {"exponential half-depth", simulation::exponentialSource, "M19", 2, "", 0.4, 0.015},
    {"layer density", {}, "M21", 1, "", 0.0012, 0.000004},
    {"layer thickness", {}, "M21", 2, "", 1500.0, 6.0},
    {"layer thickness fluctuation", {}, "M21", 3, "", 0.0, 40.0},
    {"source radius", {}, "M23", 1, "", 6.0, 0.35, 10000, 4000.0, 1.0},
    {"log-normal mean diameter", simulation::lognormalParticles, "M25", 1, "", 0.5, 0.07},
    {"log-normal GSTD", simulation::lognormalParticles, "M25", 2, "", 1.2, 0.04},
    {"log-normal cut-off", simulation::lognormalParticles, "M26", 1, "", 1.0, 0.06},
    {"single particle x", simulation::singleSphere, "M27", 1, "", 4.0, 0.25, 10000, 4000.0, 1.0},
    {"single particle y", simulation::singleSphere, "M27", 2, "", 4.0, 0.25, 10000, 4000.0, 1.0},
    {"detector radius", {}, "", 0, "detRadius", 8.0, 0.08, 10000, 4000.0, 1.0},
    {"dead layer", {}, "", 0, "detDeadLayer", 0.02, 0.004},
    {"sensitive thickness (coincidences)", coincidences, "", 0, "detThick", 100.0, 500.0, 20000,
     4000.0, 1.0},
    {"FWHM", {}, "", 0, "detFwhm", 10.0, 2.0, 10000, 5300.0},
    {"fast tail", {}, "", 0, "lambda1", 4.0, 5.0},
    {"middle tail", {}, "", 0, "lambda2", 15.0, 5.0},
    {"slow tail", {}, "", 0, "lambda3", 50.0, 20.0},
    {"tail fraction", {}, "", 0, "totalFraction", 0.1, 0.05},
    {"fast tail weight", {}, "", 0, "slowFraction", 0.2, 0.2},
    {"slow tail weight", {}, "", 0, "slowestFraction", 0.05, 0.05},
};

class HeavySmoothScans : public testing::TestWithParam<Scan> {};

TEST_P(HeavySmoothScans, SecondDifferencesFarBelowTheNoise)
{
    simulation::Folder here;
    const Scan& scan = GetParam();
    const std::vector<ScanPoint> points = runScan(scan);
    const Roughness efficiency = roughness(
        points, [](const ScanPoint& p) { return p.efficiency; },
        [](const ScanPoint& p) { return p.efficiencySigma; });
    const Roughness mean = roughness(
        points, [](const ScanPoint& p) { return p.mean; },
        [](const ScanPoint& p) { return p.meanSigma; });
    const Roughness width = roughness(
        points, [](const ScanPoint& p) { return p.width; },
        [](const ScanPoint& p) { return p.widthSigma; });
    EXPECT_LT(efficiency.secondDifference, scan.bound) << scan.what << describe(points);
    EXPECT_LT(mean.secondDifference, scan.bound) << scan.what << describe(points);
    EXPECT_LT(width.secondDifference, scan.bound) << scan.what << describe(points);
    EXPECT_GT(std::max({efficiency.change, mean.change, width.change}), 1.0)
        << scan.what << ": the value does not act" << describe(points);
}

// The same scan of a convex source's central thickness with the run's own decays (a rejection
// loop whose trials shift every later decay's numbers): second differences of the order of the
// noise, which the weighted decays' bound would refuse.
TEST(HeavySmoothScansControl, TheRunsOwnDecaysAreJagged)
{
    simulation::Folder here;
    const Scan convex{
        "convex thickness at the centre", simulation::convexSource, "M17", 1, "", 0.1, 0.05};
    const std::vector<ScanPoint> points = runScan(convex, false);
    const Roughness efficiency = roughness(
        points, [](const ScanPoint& p) { return p.efficiency; },
        [](const ScanPoint& p) { return p.efficiencySigma; });
    const Roughness mean = roughness(
        points, [](const ScanPoint& p) { return p.mean; },
        [](const ScanPoint& p) { return p.meanSigma; });
    EXPECT_GT(std::max(efficiency.secondDifference, mean.secondDifference), 1.0)
        << describe(points);
}

INSTANTIATE_TEST_SUITE_P(EveryFittableValue, HeavySmoothScans, testing::ValuesIn(scans),
                         [](const testing::TestParamInfo<Scan>& info) {
                             std::string name = info.param.record[0] != '\0'
                                                    ? std::string(info.param.record) + "_" +
                                                          std::to_string(info.param.field)
                                                    : std::string(info.param.detector);
                             return name + "_" + std::to_string(info.index);
                         });

}  // namespace
