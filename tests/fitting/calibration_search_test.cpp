// The starting calibration found from a spectrum's peaks, on spectra of a closed-form shape
// (a Gaussian with an exponential low-energy tail per line, Poisson counts from a fixed seed)
// and on measured Am-241 spectra.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <numbers>
#include <set>

#include "fitting/calibration_search.h"
#include "spectrum/spectrum.h"

#include "support/stops.h"

namespace {

const std::string library = std::string(ALPHASIM_SOURCE_DIR) + "/data/nuclides.xml";
const std::string realAlpha = std::string(ALPHASIM_FIXTURES) + "/spectra/real-alpha/";

/// SplitMix64: a small generator of our own, so that the spectra do not depend on a library's
/// distributions.
struct Uniform {
    std::uint64_t state;
    double operator()()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return (static_cast<double>(z >> 11) + 0.5) * 0x1.0p-53;
    }
};

/// Poisson by multiplying uniforms (Knuth), in pieces of mean at most 400 (a sum of Poisson
/// numbers is Poisson).
double poisson(double mean, Uniform& uniform)
{
    double total = 0.0;
    while (mean > 0.0) {
        const double piece = std::min(mean, 400.0);
        mean -= piece;
        const double limit = std::exp(-piece);
        double product = uniform();
        while (product > limit) {
            total += 1.0;
            product *= uniform();
        }
    }
    return total;
}

double normalCdf(double z) { return 0.5 * std::erfc(-z / std::numbers::sqrt2); }

/// Probability that a line at 0 keV is measured at most `u` keV: a share 1 - f Gaussian
/// (sigma s), a share f the Gaussian minus an exponential of mean `tail`:
/// P(G - T <= u) = Phi(u/s) + exp(u/tail + s^2/(2 tail^2)) Phi(-u/s - s/tail).
double lineCdf(double u, double s, double f, double tail)
{
    const double gaussian = normalCdf(u / s);
    const double z = -u / s - s / tail;
    const double tailed =
        z < -30.0 ? gaussian
                  : gaussian + std::exp(u / tail + s * s / (2.0 * tail * tail)) * normalCdf(z);
    return (1.0 - f) * gaussian + f * tailed;
}

struct Shape {
    std::size_t channels = 1024;
    double c0 = 0.0, c1 = 1.0;  // keV = c0 + c1 i, i from 0 at the first channel's lower edge
    double sigma = 7.0;         // keV
    double tailFraction = 0.3;
    double tailLength = 15.0;  // keV
    double background = 0.0;   // counts per channel
    std::uint64_t seed = 1;
    std::map<std::string, double> lost;  // keV each nuclide's lines are lowered by
};

/// Counts per channel: each nuclide's lines with `counts` decays seen in all, shared by yield.
std::vector<double> synthetic(const Shape& shape,
                              const std::vector<std::pair<std::string, double>>& nuclides,
                              std::vector<AlphaLine>* lines = nullptr)
{
    std::vector<double> expected(shape.channels, shape.background);
    for (const auto& [name, counts] : nuclides) {
        const std::vector<AlphaLine> own = libraryAlphaLines(name, library);
        if (lines) lines->insert(lines->end(), own.begin(), own.end());
        double total = 0.0;
        for (const AlphaLine& l : own) total += l.yield;
        const double lost = shape.lost.count(name) ? shape.lost.at(name) : 0.0;
        for (const AlphaLine& l : own) {
            const double energy = l.energy - lost;
            double below =
                lineCdf(shape.c0 - energy, shape.sigma, shape.tailFraction, shape.tailLength);
            for (std::size_t k = 0; k < shape.channels; ++k) {
                const double above =
                    lineCdf(shape.c0 + shape.c1 * static_cast<double>(k + 1) - energy, shape.sigma,
                            shape.tailFraction, shape.tailLength);
                expected[k] += counts * l.yield / total * (above - below);
                below = above;
            }
        }
    }
    Uniform uniform{shape.seed};
    std::vector<double> out(expected.size());
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = poisson(expected[k], uniform);
    return out;
}

CalibrationSearchOptions named(const std::string& spectrum,
                               const std::map<std::string, double>& shifts = {})
{
    CalibrationSearchOptions options;
    options.spectrumName = spectrum;
    options.peakShifts = shifts;
    return options;
}

std::vector<AlphaLine> linesOf(std::initializer_list<const char*> names)
{
    std::vector<AlphaLine> lines;
    for (const char* name : names) {
        const auto own = libraryAlphaLines(name, library);
        lines.insert(lines.end(), own.begin(), own.end());
    }
    return lines;
}

TEST(CalibrationSearch, PeaksArePlacedWhereTheirHighEnergySideIsCentred)
{
    // Po-210's one line at 1 keV per channel from 4500 keV: its Gaussian centre at channel
    // 804.33. The tail pulls the mean and the maximum below it, the high-energy side does not.
    // Widths from one channel to twenty.
    struct Case {
        double sigma;                     // channels
        double tailFraction, tailLength;  // tail length in channels
        double tolerance;  // channels: the tail still leans on the high-energy side, by up to
                           // 0.15 sigma (0.35 sigma for the heaviest tail here)
    };
    for (const Case& c :
         {Case{1.0, 0.2, 3.0, 0.2}, Case{3.0, 0.3, 8.0, 0.45}, Case{3.0, 0.6, 4.0, 1.05},
          Case{8.0, 0.4, 20.0, 1.6}, Case{20.0, 0.3, 40.0, 3.0}}) {
        Shape shape;
        shape.c0 = 4500.0;
        shape.c1 = 1.0;
        shape.sigma = c.sigma;
        shape.tailFraction = c.tailFraction;
        shape.tailLength = c.tailLength;
        shape.background = 0.5;
        shape.seed = 7;
        const std::vector<double> counts = synthetic(shape, {{"Po-210", 40000.0}});
        const PeakSearch found = findPeaks(counts);
        ASSERT_FALSE(found.peaks.empty()) << c.sigma;
        const FoundPeak& peak = found.peaks[0];
        const double centre = 5304.33 - 4500.0;
        EXPECT_NEAR(peak.channel, centre, c.tolerance) << "sigma " << c.sigma;
        EXPECT_GE(peak.channel, peak.maximum - 0.05)
            << "the high-energy side lies above the maximum";
        EXPECT_NEAR(found.sigma, c.sigma, 0.25 * c.sigma + 0.3) << "sigma " << c.sigma;
        double sum = 0.0, weighted = 0.0;
        for (std::size_t k = 0; k < counts.size(); ++k) {
            sum += counts[k];
            weighted += counts[k] * (static_cast<double>(k) + 0.5);
        }
        EXPECT_LT(weighted / sum, centre - c.tailFraction * c.tailLength * 0.8)
            << "the mean lies well below";
    }
}

struct SearchCase {
    const char* name;
    Shape shape;
    std::vector<std::pair<std::string, double>> nuclides;  // present, with counts
    std::vector<const char*> named;                        // named to the search
    double storedOffset;  // keV the file's calibration reads high; NaN: none stored
    double storedGainFactor;
    GainSource gain;
    double tolerance;  // keV, of the found calibration over the lines
};

void PrintTo(const SearchCase& c, std::ostream* out) { *out << c.name; }

class Search : public testing::TestWithParam<SearchCase> {};

TEST_P(Search, FindsTheCalibrationTheSpectrumWasMadeWith)
{
    const SearchCase& c = GetParam();
    const std::vector<double> counts = synthetic(c.shape, c.nuclides);
    std::vector<double> stored;
    if (!std::isnan(c.storedOffset))
        stored = {c.shape.c0 + c.storedOffset, c.shape.c1 * c.storedGainFactor};
    std::vector<AlphaLine> lines;
    for (const char* name : c.named) {
        const auto own = libraryAlphaLines(name, library);
        lines.insert(lines.end(), own.begin(), own.end());
    }
    const CalibrationSearch found = searchCalibration(counts, stored, lines, named(c.name));
    SCOPED_TRACE(calibrationReport(found));
    ASSERT_EQ(found.calibration.size(), 2u);
    EXPECT_EQ(found.gainSource, c.gain);

    // Over the lines of the nuclides present, the found energy scale is the true one.
    std::set<std::string> present;
    for (const auto& [name, n] : c.nuclides) {
        present.insert(name);
        for (const AlphaLine& l : libraryAlphaLines(name, library)) {
            if (l.yield < 0.1) continue;
            const double channel = (l.energy - c.shape.c0) / c.shape.c1;
            EXPECT_NEAR(found.calibration[0] + found.calibration[1] * channel, l.energy,
                        c.tolerance)
                << name << " " << l.energy;
        }
    }
    // Each matched peak is a line of a nuclide present, found near that line's true channel
    // (or between it and the overlapping ones).
    ASSERT_FALSE(found.peaks.empty());
    for (const MatchedPeak& p : found.peaks) {
        EXPECT_TRUE(present.count(p.nuclide)) << p.nuclide;
        double low = p.energy, high = p.energy;
        for (const AlphaLine& o : p.overlapping) {
            low = std::min(low, o.energy);
            high = std::max(high, o.energy);
        }
        const double energy = c.shape.c0 + c.shape.c1 * p.channel;
        EXPECT_GT(energy, low - c.tolerance - 1.0) << p.nuclide << " " << p.energy;
        EXPECT_LT(energy, high + c.tolerance + 1.0) << p.nuclide << " " << p.energy;
    }
    if (!stored.empty() && !found.storedIgnored && c.storedGainFactor == 1.0) {
        ASSERT_TRUE(found.storedAbove.has_value());
        EXPECT_NEAR(*found.storedAbove, c.storedOffset, c.tolerance);
    }
    EXPECT_EQ(found.storedIgnored, !stored.empty() && c.storedGainFactor != 1.0);
}

constexpr double none = std::numeric_limits<double>::quiet_NaN();

Shape shapeOf(std::size_t channels, double c0, double c1, double sigma, double background,
              std::uint64_t seed)
{
    Shape s;
    s.channels = channels;
    s.c0 = c0;
    s.c1 = c1;
    s.sigma = sigma;
    s.background = background;
    s.seed = seed;
    return s;
}

const std::vector<std::pair<std::string, double>> plutonium = {{"Pu-242", 8000.0},
                                                               {"Pu-239", 3200.0},
                                                               {"Pu-240", 960.0},
                                                               {"Pu-238", 640.0},
                                                               {"Am-241", 1600.0}};
const std::vector<const char*> plutoniumNames = {"Pu-242", "Pu-239", "Pu-240", "Pu-238", "Am-241"};

INSTANTIATE_TEST_SUITE_P(
    Spectra, Search,
    testing::Values(
        // The tracer sample: every line but Pu-242's overlaps another nuclide's.
        SearchCase{"plutonium", shapeOf(1024, 3600.0, 2.0, 7.0, 0.05, 11), plutonium,
                   plutoniumNames, none, 1.0, GainSource::peaks, 8.0},
        // The same with the file's calibration 3 keV high: its gain, the offset mended.
        SearchCase{"plutonium-stale", shapeOf(1024, 3600.0, 2.0, 7.0, 0.05, 12), plutonium,
                   plutoniumNames, 3.0, 1.0, GainSource::storedCalibration, 1.5},
        // A stored gain 15% wrong agrees with no match: the peaks alone decide.
        SearchCase{"plutonium-wrong-gain", shapeOf(1024, 3600.0, 2.0, 7.0, 0.05, 13), plutonium,
                   plutoniumNames, 0.0, 1.15, GainSource::peaks, 8.0},
        // A calibration source of three nuclides on a linear amplifier with an offset.
        SearchCase{"triple-linear",
                   shapeOf(4096, 91.17, 1.9, 9.0, 0.02, 14),
                   {{"Pu-239", 20000.0}, {"Am-241", 20000.0}, {"Cm-244", 20000.0}},
                   {"Pu-239", "Am-241", "Cm-244"},
                   none,
                   1.0,
                   GainSource::peaks,
                   2.0},
        // One line and a file calibration 8 keV low: its gain.
        SearchCase{"po210-stale",
                   shapeOf(512, 0.0, 16.0, 9.0, 0.1, 16),
                   {{"Po-210", 3000.0}},
                   {"Po-210"},
                   -8.0,
                   1.0,
                   GainSource::storedCalibration,
                   3.0},
        // A coarse MCA: 256 channels over 8 MeV, peaks a channel wide.
        SearchCase{"coarse",
                   shapeOf(256, 0.0, 31.25, 9.0, 0.0, 17),
                   {{"Pu-239", 5000.0}, {"Am-241", 4000.0}},
                   {"Pu-239", "Am-241"},
                   none,
                   1.0,
                   GainSource::peaks,
                   12.0},
        // A fine one: 16384 channels over 10 MeV, uranium with its tracer; a nuclide named but
        // absent.
        SearchCase{"uranium-fine",
                   shapeOf(16384, 0.0, 0.625, 10.0, 0.01, 18),
                   {{"U-232", 6000.0}, {"U-234", 3000.0}, {"U-238", 2800.0}},
                   {"U-232", "U-234", "U-238", "U-235"},
                   none,
                   1.0,
                   GainSource::peaks,
                   3.0},
        // Finer than any MCA: 65536 channels, searched in groups of four.
        SearchCase{"am241-cm244-65536",
                   shapeOf(65536, 0.0, 0.15625, 9.0, 0.0, 20),
                   {{"Am-241", 20000.0}, {"Cm-244", 10000.0}},
                   {"Am-241", "Cm-244"},
                   none,
                   1.0,
                   GainSource::peaks,
                   2.0},
        // A polonium tracer, and Am-241 that no one named: its peak is left alone.
        SearchCase{"polonium",
                   shapeOf(2048, 0.0, 5.0, 10.0, 0.02, 19),
                   {{"Po-209", 5000.0}, {"Po-210", 8000.0}, {"Am-241", 900.0}},
                   {"Po-209", "Po-210"},
                   none,
                   1.0,
                   GainSource::peaks,
                   3.0}),
    [](const testing::TestParamInfo<SearchCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

/// keV a nuclide's alphas lose before the detector when a thin layer takes 24 keV at 4900 keV:
/// less at higher energies, as the stopping power falls.
double lossAt(double energy) { return 24.0 - 0.0075 * (energy - 4900.0); }

const std::map<std::string, double> plutoniumLosses = {{"Pu-242", lossAt(4901.0)},
                                                       {"Pu-239", lossAt(5156.6)},
                                                       {"Pu-240", lossAt(5168.2)},
                                                       {"Pu-238", lossAt(5499.0)},
                                                       {"Am-241", lossAt(5485.6)}};

TEST(CalibrationSearch, EnergyLostBeforeTheDetectorIsTakenPerNuclide)
{
    // On channels of 3600 + 2 i keV a sample's peaks sit 24 keV below their lines at 4.9 MeV
    // and 19.6 keV at 5.5 MeV. The simulation of each nuclide says by how much.
    Shape lowered = shapeOf(1024, 3600.0, 2.0, 7.0, 0.0, 21);
    lowered.lost = plutoniumLosses;
    const std::vector<double> tracer = synthetic(lowered, {{"Pu-242", 20000.0}});
    EXPECT_NEAR(simulatedPeakShift(tracer, {3600.0, 2.0}, linesOf({"Pu-242"})), lossAt(4901.0),
                1.0);

    Shape sample = lowered;
    sample.seed = 22;
    sample.background = 0.05;
    const std::vector<double> counts =
        synthetic(sample, {{"Pu-242", 8000.0}, {"Pu-239", 6000.0}, {"Am-241", 6000.0}});
    const std::vector<AlphaLine> lines = linesOf({"Pu-242", "Pu-239", "Am-241"});
    const CalibrationSearch found =
        searchCalibration(counts, {}, lines, named("sample.n42", plutoniumLosses));
    SCOPED_TRACE(calibrationReport(found));
    EXPECT_EQ(found.gainSource, GainSource::peaks);
    EXPECT_NEAR(found.calibration[1], 2.0, 0.004);
    EXPECT_NEAR(found.calibration[0], 3600.0, 2.5);
    for (const MatchedPeak& p : found.peaks) EXPECT_LT(std::fabs(p.residual), 1.5) << p.energy;

    // The tracer's loss for every line, as one pilot of the first nuclide gave it, stretches
    // the gain by the 4.4 keV the loss falls over the peaks.
    const CalibrationSearch oneLoss =
        searchCalibration(counts, {}, lines,
                          named("sample.n42", {{"Pu-242", lossAt(4901.0)},
                                               {"Pu-239", lossAt(4901.0)},
                                               {"Am-241", lossAt(4901.0)}}));
    EXPECT_GT(std::fabs(oneLoss.calibration[1] / 2.0 - 1.0), 0.005) << calibrationReport(oneLoss);

    // A file calibration 3 keV high: the report says where it puts the peaks against their
    // lines (3 keV above less the loss), and that the offset holds the loss the lines were
    // lowered by, not that the file is wrong by it.
    const CalibrationSearch stale =
        searchCalibration(counts, {3603.0, 2.0}, lines, named("sample.n42", plutoniumLosses));
    const std::string report = calibrationReport(stale);
    ASSERT_TRUE(stale.storedAbove.has_value());
    EXPECT_NEAR(*stale.storedAbove, 3.0 - lossAt(5200.0), 1.5) << report;
    EXPECT_NE(report.find("; the peaks were compared with the lines less the energy the start "
                          "values lose before the detector (Am-241 19.6 keV, Pu-239 22.1 keV, "
                          "Pu-242 24.0 keV), which the offset holds; the file's own calibration "
                          "puts the peaks "),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find(" high"), std::string::npos) << report;
}

TEST(CalibrationSearch, APeakOfTwoNuclidesIsPlacedByTheirYieldsAndAmounts)
{
    // Pu-238 (5499 and 5456 keV) and Am-241 (5486 and 5443 keV) make two peaks together; the
    // ratio of the weaker to the stronger tells their amounts, and the one that dominates
    // decides where the stronger peak lies. The tracer's lines fix the other end of the gain.
    struct Case {
        double pu238, am241;
        const char* dominant;
        double line;
    };
    for (const Case& c :
         {Case{6000.0, 600.0, "Pu-238", 5499.0}, Case{600.0, 6000.0, "Am-241", 5485.6}}) {
        const Shape shape = shapeOf(1024, 3600.0, 2.0, 7.0, 0.05, 23);
        const std::vector<double> counts =
            synthetic(shape, {{"Pu-242", 8000.0}, {"Pu-238", c.pu238}, {"Am-241", c.am241}});
        const CalibrationSearch found = searchCalibration(
            counts, {}, linesOf({"Pu-242", "Pu-238", "Am-241"}), named("doublet.n42"));
        SCOPED_TRACE(calibrationReport(found));
        ASSERT_EQ(found.calibration.size(), 2u);
        const MatchedPeak& doublet = found.peaks.back();
        EXPECT_EQ(doublet.nuclide, c.dominant);
        // Nearer the dominant line than the middle of the two (6.7 keV from either).
        EXPECT_LT(std::fabs(doublet.place - c.line), 5.7) << doublet.place;
        EXPECT_NEAR(found.calibration[1], 2.0, 0.016);
    }
}

/// `counts` as an MCA's ASCII export writes them (1024 channels, CRLF, no calibration).
std::string asciiExport(const std::vector<double>& counts)
{
    std::string t = "Jun 05 2023     09:20:31 am     Elt: 000240 Seconds.  Real Time: 000240\r\n"
                    "ID: No spectrum identifier defined\r\nMemory Size: " +
                    std::to_string(counts.size()) +
                    " Chls  Conversion Gain: " + std::to_string(counts.size()) +
                    "  Adc Offset: 0000 Chls\r\n\r\n Chn    "
                    "Counts  ROI\r\n";
    for (std::size_t k = 0; k < counts.size(); ++k) {
        char row[48];
        std::snprintf(row, sizeof row, "%04zu %9.0f  000\r\n", k, counts[k]);
        t += row;
    }
    return t;
}

/// `counts` one per line with a "#" trailer, as a .spa, with the .spa_par of a spectrum never
/// calibrated.
Spectrum spaFile(const std::vector<double>& counts)
{
    std::string t;
    for (const double c : counts) t += std::to_string(static_cast<long>(c)) + ".000\n";
    t += "# Real time 86400.000 seconds\n# Live time 86399.000 seconds\n";
    return readSpectrumBytes(t, "source.spa",
                             {{"source.spa_par", "0.000000 1.000000 0 -\nEnergy [keV]\n"}});
}

/// `counts` one per line, a ComTec .asc, with its .mcd report beside it.
Spectrum comtecFile(const std::vector<double>& counts)
{
    std::string t;
    double total = 0.0;
    for (const double c : counts) {
        t += std::to_string(static_cast<long>(c)) + "\r\n";
        total += c;
    }
    return readSpectrumBytes(
        t, "sample.asc",
        {{"sample.mcd", "REALTIME: 3600\r\nLIVETIME: 3590\r\nTOTALSUM: " +
                            std::to_string(static_cast<long>(total)) +
                            "\r\nrange=" + std::to_string(counts.size()) + "\r\n"}});
}

TEST(CalibrationSearch, ThreeGroupSourcesInRealLayoutsGiveTheGainToHalfAPercent)
{
    struct Case {
        const char* name;
        Shape shape;
        std::vector<std::pair<std::string, double>> nuclides;
        Spectrum (*file)(const std::vector<double>&);
    };
    Shape triple = shapeOf(1024, 91.17, 7.598, 11.0, 0.2, 31);  // a linear amplifier
    triple.tailFraction = 0.4;
    Shape uranium = shapeOf(16384, 3000.0, 0.18, 9.0, 0.002, 32);  // a biased one, finely cut
    Shape tracer = shapeOf(8192, -35.0, 1.05, 8.0, 0.01, 33);
    tracer.lost = plutoniumLosses;
    const std::vector<Case> cases = {
        {"Pu-239 and Pu-240, Am-241, Cm-244 in an ASCII export",
         triple,
         {{"Pu-239", 30000.0}, {"Pu-240", 9000.0}, {"Am-241", 25000.0}, {"Cm-244", 20000.0}},
         [](const std::vector<double>& c) { return readSpectrumBytes(asciiExport(c), "cal.dat"); }},
        {"U-232, U-234, U-238 in a .spa never calibrated",
         uranium,
         {{"U-232", 3000.0}, {"U-234", 6000.0}, {"U-238", 6000.0}},
         spaFile},
        {"the tracer sample in a ComTec .asc", tracer, plutonium, comtecFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Spectrum file = c.file(synthetic(c.shape, c.nuclides));
        ASSERT_TRUE(file.calibration.empty());
        std::vector<AlphaLine> lines;
        std::map<std::string, double> shifts;
        for (const auto& [name, n] : c.nuclides) {
            const std::vector<AlphaLine> own = libraryAlphaLines(name, library);
            lines.insert(lines.end(), own.begin(), own.end());
            if (c.shape.lost.count(name)) shifts[name] = c.shape.lost.at(name);
        }
        CalibrationSearchOptions options = named(c.name, shifts);
        options.gainFromPeaksOnly = true;
        const CalibrationSearch found = searchCalibration(file.counts, {}, lines, options);
        SCOPED_TRACE(calibrationReport(found));
        ASSERT_EQ(found.calibration.size(), 2u);
        EXPECT_EQ(found.gainSource, GainSource::peaks);
        EXPECT_LT(std::fabs(found.calibration[1] / c.shape.c1 - 1.0), 0.005);
        EXPECT_GE(found.peaks.size(), 3u);
        for (const MatchedPeak& p : found.peaks) {
            const double truth = c.shape.c0 + c.shape.c1 * p.channel;
            EXPECT_NEAR(found.calibration[0] + found.calibration[1] * p.channel, truth, 3.0)
                << p.nuclide << " " << p.energy;
        }
    }
}

/// A Gaussian bump of `counts` counts at `channel` (sigma 1.5 channels) added to `spectrum`.
void addBump(std::vector<double>& spectrum, double channel, double counts)
{
    for (std::size_t k = 0; k < spectrum.size(); ++k) {
        const double z = (static_cast<double>(k) + 0.5 - channel) / 1.5;
        spectrum[k] += std::round(counts * std::exp(-0.5 * z * z) / (1.5 * 2.5066282746310002));
    }
}

TEST(CalibrationSearch, SaysWhatItCannotDo)
{
    const std::vector<AlphaLine> am241 = linesOf({"Am-241"});
    const std::string head = "ERROR: calibration from the peaks of ";
    // Background alone.
    Shape flat;
    flat.background = 3.0;
    const std::vector<double> noise = synthetic(flat, {});
    EXPECT_EQ(stopText([&] { searchCalibration(noise, {}, am241, named("flat.n42")); }),
              head + "\"flat.n42\": no peak stands out of its counts by 5 standard deviations");
    EXPECT_EQ(stopText([&] {
                  searchCalibration(std::vector<double>(300, 0.0), {}, am241, named("empty.n42"));
              }),
              head + "\"empty.n42\": no peak stands out of its counts by 5 standard deviations");
    EXPECT_EQ(stopText([&] { searchCalibration(noise, {}, {}, named("flat.n42")); }),
              head + "\"flat.n42\": no alpha line to match its peaks with");
    // A measured line moved far down by air between source and detector: at channel 225 of
    // 1024 it would need 25 MeV over the channels; the noise at channel 11 more still.
    const Spectrum air = readSpectrumFile(realAlpha + "Prateleira_8_s_vacuo.dat");
    EXPECT_EQ(stopText([&] { searchCalibration(air.counts, {}, am241, named("air.dat")); }),
              head + "\"air.dat\": its peaks (2 found, the most significant at channel 12) match "
                     "no line of Am-241 on an energy scale of 1 to 20 MeV over its 1024 channels "
                     "with peaks of an alpha spectrum's width");
    // A hump 1400 channels wide: taken as the line it would make channels of 2.7 keV and a
    // peak 3 MeV wide.
    std::vector<double> hump(4096);
    for (std::size_t k = 0; k < hump.size(); ++k)
        hump[k] = std::round(
            1000.0 * std::exp(-0.5 * std::pow((static_cast<double>(k) - 2048.0) / 600.0, 2)));
    EXPECT_EQ(stopText([&] { searchCalibration(hump, {}, am241, named("hump.n42")); }),
              head + "\"hump.n42\": its peaks (1 found, the most significant at channel 2048) "
                     "match no line of Am-241 on an energy scale of 1 to 20 MeV over its 4096 "
                     "channels with peaks of an alpha spectrum's width");
    EXPECT_EQ(stopText([] { libraryAlphaLines("Pu-299", library); }),
              "ERROR: nuclide Pu-299 is not in library file " + library);
}

TEST(CalibrationSearch, OneStrongPeakWithBumpsInItsTailStops)
{
    // Am-241 at channel 102 of 1024, as a biased amplifier of 7.7 keV per channel puts it, and
    // two bumps of a few hundred counts in its low tail: zero energy at channel 0 would make
    // 54 MeV of the channels, a bump taken as 5486 keV 229 MeV. One line's peak gives no gain.
    std::vector<double> counts =
        synthetic(shapeOf(1024, 4700.0, 7.7, 9.0, 0.3, 41), {{"Am-241", 60000.0}});
    addBump(counts, 24.0, 246.0);
    addBump(counts, 60.0, 300.0);
    const Spectrum file = readSpectrumBytes(asciiExport(counts), "bumps.dat");
    const std::string stop = stopText(
        [&] { searchCalibration(file.counts, {}, linesOf({"Am-241"}), named("bumps.dat")); });
    EXPECT_EQ(stop, "ERROR: calibration from the peaks of \"bumps.dat\": only one of its peaks "
                    "(channel 101 taken as Am-241 5485.6 keV) matches a line: one peak gives no "
                    "gain, and the file has no calibration whose gain could stand in");
}

TEST(CalibrationSearch, GainFromOnePeakOrLinesCloseTogetherIsRefused)
{
    // Am-241 alone, measured and drawn, its two lines 43 keV apart: one peak where they merge,
    // two that give the gain to some per cent only.
    const std::vector<AlphaLine> am241 = linesOf({"Am-241"});
    const std::string head = "ERROR: calibration from the peaks of ";
    const std::string noFileGain = ", and the file has no calibration whose gain could stand in";
    const Spectrum linear = readSpectrumFile(realAlpha + "4Cal.dat");
    EXPECT_EQ(stopText([&] { searchCalibration(linear.counts, {}, am241, named("4Cal.dat")); }),
              head +
                  "\"4Cal.dat\": only one of its peaks (channel 710 taken as Am-241 5485.6 "
                  "keV) matches a line: one peak gives no gain" +
                  noFileGain);
    const Spectrum biased = readSpectrumFile(realAlpha + "3Cal.dat");
    const std::string lab =
        stopText([&] { searchCalibration(biased.counts, {}, am241, named("3Cal.dat")); });
    EXPECT_EQ(lab.rfind(head + "\"3Cal.dat\": its matched peaks (channel 45", 0), 0u) << lab;
    EXPECT_NE(lab.find(") lie too close together to give the gain (+- "), std::string::npos) << lab;
    const std::vector<double> drawn =
        synthetic(shapeOf(2048, 4500.0, 0.5, 8.0, 0.0, 15), {{"Am-241", 50000.0}});
    EXPECT_EQ(stopText([&] { searchCalibration(drawn, {}, am241, named("biased.n42")); }),
              head +
                  "\"biased.n42\": its matched peaks (channel 1887 taken as Am-241 5442.8 "
                  "keV, channel 1969 taken as Am-241 5485.6 keV) lie too close together to "
                  "give the gain (+- 3.3 %, more than 2 %)" +
                  noFileGain);
    // One line: a gain only from the file's calibration, which a file calibrated unasked may not
    // lend.
    const std::vector<double> counts =
        synthetic(shapeOf(512, 0.0, 16.0, 9.0, 0.1, 16), {{"Po-210", 3000.0}});
    const std::string onePeak = head + "\"po210.n42\": only one of its peaks (channel 331 taken as "
                                       "Po-210 5304.3 keV) matches a line: one peak gives no gain";
    EXPECT_EQ(
        stopText([&] { searchCalibration(counts, {}, linesOf({"Po-210"}), named("po210.n42")); }),
        onePeak + noFileGain);
    CalibrationSearchOptions unasked = named("po210.n42");
    unasked.gainFromPeaksOnly = true;
    EXPECT_EQ(stopText([&] {
                  searchCalibration(counts, {-8.0, 16.0}, linesOf({"Po-210"}), unasked);
              }),
              onePeak + noFileGain);
    const CalibrationSearch lent =
        searchCalibration(counts, {-8.0, 16.0}, linesOf({"Po-210"}), named("po210.n42"));
    EXPECT_EQ(lent.gainSource, GainSource::storedCalibration);
}

TEST(CalibrationSearch, TheMostSignificantPeakAmongTheLinesMustBeMatched)
{
    // Po-210 (5304 keV), unnamed, below Am-241 and stronger than its main line: the file's own
    // calibration, right, finds Am-241 and leaves out the strongest peak among its lines.
    const Shape shape = shapeOf(1024, 3600.0, 2.0, 7.0, 0.05, 42);
    const std::vector<double> counts = synthetic(shape, {{"Am-241", 3000.0}, {"Po-210", 3000.0}});
    const std::string stop = stopText([&] {
        searchCalibration(counts, {3600.0, 2.0}, linesOf({"Am-241"}), named("polonium.n42"));
    });
    EXPECT_EQ(stop, "ERROR: calibration from the peaks of \"polonium.n42\": the best match of its "
                    "peaks with the lines of Am-241 (channel 920 taken as Am-241 5442.8 keV, "
                    "channel 942 taken as Am-241 5485.6 keV; keV = 3600.85 + 2 i) leaves out its "
                    "most significant peak, at channel 851 (5304 keV by that match)");
}

TEST(CalibrationSearch, NoCalibrationOutsideItsLimitsOverTheFixtures)
{
    // Every spectrum of the fixtures (gamma spectra among them) against several sets of lines:
    // a stop, or a calibration of 1 to 20 MeV over the channels from above -500 keV, its gain
    // from two peaks or more or kept from the file.
    std::vector<std::string> files;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(std::string(ALPHASIM_FIXTURES) + "/spectra"))
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    const std::vector<std::vector<AlphaLine>> sets = {
        linesOf({"Am-241"}), linesOf({"Pu-239", "Am-241", "Cm-244"}), linesOf({"U-234", "U-238"}),
        linesOf({"Po-210"}), linesOf({"Pu-242", "Pu-239", "Pu-240", "Pu-238", "Am-241"})};
    int calibrated = 0, stopped = 0;
    for (const std::string& path : files) {
        Spectrum s;
        try {
            s = readSpectrumFile(path);
        } catch (const RunError&) {
            continue;  // not a spectrum (a licence, a README, a side file)
        }
        for (const auto& lines : sets) {
            for (const bool unasked : {false, true}) {
                CalibrationSearchOptions options = named(path);
                options.gainFromPeaksOnly = unasked;
                try {
                    const CalibrationSearch found =
                        searchCalibration(s.counts, s.calibration, lines, options);
                    SCOPED_TRACE(path + ": " + calibrationReport(found));
                    const double channels = static_cast<double>(s.counts.size());
                    EXPECT_GE(found.calibration[1] * channels, 1000.0);
                    EXPECT_LE(found.calibration[1] * channels, 20000.0);
                    EXPECT_GE(found.calibration[0], -500.0);
                    if (found.gainSource == GainSource::peaks) {
                        std::set<double> places;
                        for (const MatchedPeak& p : found.peaks) places.insert(p.place);
                        EXPECT_GE(places.size(), 2u);
                    } else {
                        EXPECT_FALSE(unasked);
                    }
                    ++calibrated;
                } catch (const RunError& stop) {
                    EXPECT_EQ(stop.text.rfind(
                                  "ERROR: calibration from the peaks of \"" + path + "\": ", 0),
                              0u)
                        << stop.text;
                    ++stopped;
                }
            }
        }
    }
    EXPECT_GT(stopped, 0);
    EXPECT_GT(calibrated + stopped, 50);
}

TEST(CalibrationSearch, ReportNamesThePeaksTheirResidualsTheGainAndTheEnergyLost)
{
    CalibrationSearch s;
    s.calibration = {3597.0, 2.0};
    s.gainSource = GainSource::peaks;
    s.gainError = 0.00213;
    s.shifts = {{"Pu-239", 11.94}, {"Pu-242", 12.51}};
    s.storedAbove = -9.04;
    MatchedPeak a;
    a.channel = 650.7;
    a.nuclide = "Pu-242";
    a.energy = 4900.5;
    a.residual = 0.34;
    MatchedPeak b;
    b.channel = 780.2;
    b.nuclide = "Pu-239";
    b.energy = 5156.59;
    b.overlapping = {{"Pu-240", 5168.17, 0.73}};
    b.residual = -0.44;
    s.peaks = {a, b};
    EXPECT_EQ(calibrationReport(s),
              "calibration: peak at channel 650 taken as Pu-242 4900.5 keV (residual +0.3 keV), "
              "peak at channel 780 taken as Pu-239 5156.6 keV with Pu-240 5168.2 keV (residual "
              "-0.4 keV); keV = 3597.00 + 2 i, gain (+- 0.21 %) and offset from the peaks; the "
              "peaks were compared with the lines less the energy the start values lose before "
              "the detector (Pu-239 11.9 keV, Pu-242 12.5 keV), which the offset holds; the "
              "file's own calibration puts the peaks 9.0 keV below their lines");
    s.gainSource = GainSource::storedCalibration;
    s.shifts.clear();
    s.storedAbove.reset();
    EXPECT_NE(calibrationReport(s).find("; keV = 3597.00 + 2 i, offset from the peaks, gain from "
                                        "the file's calibration"),
              std::string::npos);
}

}  // namespace
