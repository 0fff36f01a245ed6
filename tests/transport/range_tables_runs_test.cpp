// Whole runs of the benchmark decks at 10^6 decays, in integration steps and from range tables:
// the spectra agree within the statistics and within a fraction of a keV in position.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

const fs::path benchDecks = fs::path(ALPHASIM_SOURCE_DIR) / "bench" / "decks";

/// Counts per channel of 1 keV (results.dat) and the channel centres (keV).
struct Spectrum {
    std::vector<double> centre;
    std::vector<double> counts;
};

/// Runs the benchmark deck `name` with 10^6 decays, seed 5 and two threads, plus `options`.
Spectrum runBenchDeck(const std::string& name, const std::vector<std::string>& options)
{
    const fs::path scratch = makeScratchFolder("range-tables-" + name);
    for (const char* data : {"stopping.dat", "photoelAttData.dat", "nuclides.xml"})
        copyDataFile(scratch, data);
    fs::copy_file(benchDecks / "detector.txt", scratch / "detector.txt");
    std::string deck = readFile(benchDecks / (name + ".deck"));
    deck = withRecord(withRecord(deck, "M28", "1000000"), "L2", "y");
    std::vector<std::string> args = {"--seed", "5", "--threads", "2"};
    args.insert(args.end(), options.begin(), options.end());
    const ProgramResult result = runProgram(scratch, deck, args);
    EXPECT_EQ(result.status, 0) << result.err;
    Spectrum spectrum;
    std::ifstream in(scratch / "results.dat");
    double low = 0.0, centre = 0.0, counts = 0.0;
    while (in >> low >> centre >> counts) {
        spectrum.centre.push_back(centre * 1000.0);
        spectrum.counts.push_back(counts);
    }
    EXPECT_FALSE(spectrum.counts.empty()) << name;
    fs::remove_all(scratch);
    return spectrum;
}

double total(const std::vector<double>& counts)
{
    double sum = 0.0;
    for (const double c : counts) sum += c;
    return sum;
}

double meanEnergy(const Spectrum& s)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < s.counts.size(); ++i) sum += s.counts[i] * s.centre[i];
    return sum / total(s.counts);
}

/// Upper 0.1 % point of chi-square with `nu` degrees of freedom (Wilson and Hilferty's cube).
double chiSquareCritical(double nu)
{
    const double z = 3.090;  // upper 0.1 % of the standard normal
    const double a = 2.0 / (9.0 * nu);
    return nu * std::pow(1.0 - a + z * std::sqrt(a), 3.0);
}

/// `counts` moved up by half a channel (0.5 keV): its cumulative counts, taken linearly inside
/// each channel, half a channel later.
std::vector<double> shiftedUpHalfAChannel(const std::vector<double>& counts)
{
    std::vector<double> shifted(counts.size(), 0.0);
    for (std::size_t i = 0; i < counts.size(); ++i) {
        shifted[i] += 0.5 * counts[i];
        if (i + 1 < counts.size()) shifted[i + 1] += 0.5 * counts[i];
    }
    return shifted;
}

/// Channels [first, last] of the peak region: from the first to the last channel holding at
/// least 5 % of the highest count of `counts`.
std::pair<std::size_t, std::size_t> peakRegion(const std::vector<double>& counts)
{
    double highest = 0.0;
    for (const double c : counts) highest = std::max(highest, c);
    std::size_t first = counts.size(), last = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] >= 0.05 * highest) {
            first = std::min(first, i);
            last = i;
        }
    }
    return {first, last};
}

/// Two-sample chi-square of the channels [first, last] of `a` and `b`, each scaled to the other's
/// total, with its degrees of freedom (channels holding counts, less one).
std::pair<double, double> twoSampleChiSquare(const std::vector<double>& a,
                                             const std::vector<double>& b, std::size_t first,
                                             std::size_t last)
{
    const double ta = total(a), tb = total(b);
    double chi = 0.0;
    double channels = 0.0;
    for (std::size_t i = first; i <= last; ++i) {
        if (a[i] + b[i] <= 0.0) continue;
        const double d = std::sqrt(tb / ta) * a[i] - std::sqrt(ta / tb) * b[i];
        chi += d * d / (a[i] + b[i]);
        channels += 1.0;
    }
    return {chi, channels - 1.0};
}

/// How far (keV) the spectrum `b` lies above `a` over the channels [first, last]: the area
/// between their cumulative counts, divided by the counts of `a` there. A shift of every count
/// by d keV gives d.
double shiftOver(const std::vector<double>& a, const std::vector<double>& b, std::size_t first,
                 std::size_t last)
{
    double ca = 0.0, cb = 0.0, area = 0.0, counts = 0.0;
    for (std::size_t i = first; i <= last; ++i) {
        ca += a[i];
        cb += b[i];
        counts += a[i];
        if (i < last) area += ca - cb;  // keV: channels of 1 keV
    }
    return area / counts;
}

class BenchDeck : public testing::TestWithParam<const char*> {};

// The two runs of a deck draw the same random numbers (the same seed, the same chunks of
// decays), so their spectra differ only where the energy loss does: by the bias of the
// integration step (about 0.1 keV at the decks' 0.01 um), and in the chunks where an alpha's
// stop in a slab was decided differently near the cut-off. Independent samples of 10^6 decays
// could not resolve 0.5 keV in spectra hundreds of keV wide (the mean of 2 x 10^5 hits is known
// to about 0.7 keV); these paired runs can. The checks:
// - shape: two-sample chi-square over the peak region (the channels from the first to the last
//   with at least 5 % of the highest count) below its upper 0.1 % point; correlated samples only
//   make it smaller;
// - position: the shift of the peak region (area between the cumulative spectra over its hits)
//   within 0.25 keV, and the mean energy of all hits within 0.2 keV. The same shift measured
//   against the tables' spectrum moved by 0.5 keV either way falls outside 0.25 keV: a 0.5 keV
//   shift of the peaks is caught.
TEST_P(BenchDeck, RangeTablesGiveTheSpectrumOfTheSteppedRun)
{
#ifndef NDEBUG
    // 10^6 decays in steps take minutes without optimisation (and far more under the
    // sanitizers); the statistics are the same in the optimised build, which runs them.
    GTEST_SKIP() << "runs in the optimised build only";
#endif
    const std::string name = GetParam();
    const Spectrum stepped = runBenchDeck(name, {});
    const Spectrum tables = runBenchDeck(name, {"--range-tables"});
    ASSERT_EQ(stepped.counts.size(), tables.counts.size());
    ASSERT_GT(total(stepped.counts), 1.0e5);

    const auto [first, last] = peakRegion(stepped.counts);
    ASSERT_LT(first, last);
    const auto [chi, degrees] = twoSampleChiSquare(stepped.counts, tables.counts, first, last);
    EXPECT_LT(chi, chiSquareCritical(degrees)) << name << ": " << degrees << " degrees of freedom";

    const double shift = shiftOver(stepped.counts, tables.counts, first, last);
    EXPECT_LT(std::fabs(shift), 0.25) << name;
    EXPECT_NEAR(meanEnergy(tables), meanEnergy(stepped), 0.2) << name;

    const std::vector<double> up = shiftedUpHalfAChannel(tables.counts);
    std::vector<double> down(tables.counts.begin() + 1, tables.counts.end());
    down = shiftedUpHalfAChannel(down);  // one channel down, then half a channel up
    down.push_back(0.0);
    EXPECT_GT(shiftOver(stepped.counts, up, first, last), 0.25) << name;
    EXPECT_LT(shiftOver(stepped.counts, down, first, last), -0.25) << name;
}

INSTANTIATE_TEST_SUITE_P(RangeTables, BenchDeck,
                         testing::Values("lognormal-spheres", "thick-source-layers",
                                         "coincidence-backing"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::regex_replace(std::string(info.param), std::regex("-"),
                                                       "_");
                         });

}  // namespace
