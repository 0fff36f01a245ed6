// The starting calibration found from a spectrum's peaks, on spectra of a closed-form shape
// (a Gaussian with an exponential low-energy tail per line, Poisson counts from a fixed seed)
// and on measured Am-241 spectra.
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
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
        for (const AlphaLine& l : own) {
            double below =
                lineCdf(shape.c0 - l.energy, shape.sigma, shape.tailFraction, shape.tailLength);
            for (std::size_t k = 0; k < shape.channels; ++k) {
                const double above =
                    lineCdf(shape.c0 + shape.c1 * static_cast<double>(k + 1) - l.energy,
                            shape.sigma, shape.tailFraction, shape.tailLength);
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
    const CalibrationSearch found = searchCalibration(counts, stored, lines, {c.name});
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
        EXPECT_NEAR(found.storedOffset, c.storedOffset, c.tolerance);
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
        // One nuclide, two peaks, a linear amplifier: zero energy at channel 0.
        SearchCase{"am241-linear",
                   shapeOf(4096, 0.0, 2.5, 9.0, 0.02, 14),
                   {{"Am-241", 20000.0}},
                   {"Am-241"},
                   none,
                   1.0,
                   GainSource::zeroOffset,
                   2.0},
        // One nuclide, two peaks, a biased amplifier: the gain from the two peaks.
        SearchCase{"am241-biased",
                   shapeOf(2048, 4500.0, 0.5, 8.0, 0.0, 15),
                   {{"Am-241", 50000.0}},
                   {"Am-241"},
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
        SearchCase{"am241-65536",
                   shapeOf(65536, 0.0, 0.15625, 9.0, 0.0, 20),
                   {{"Am-241", 20000.0}},
                   {"Am-241"},
                   none,
                   1.0,
                   GainSource::zeroOffset,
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

TEST(CalibrationSearch, PeakShiftMeasuredOnASimulationTakesOutTheEnergyLost)
{
    // Source and dead layer take 20 keV from every alpha: on channels of 3600 + 2 i keV the
    // peaks sit 20 keV below their lines, in the simulation of the tracer as in the sample.
    const Shape lowered = shapeOf(1024, 3620.0, 2.0, 7.0, 0.0, 21);
    const std::vector<double> tracer = synthetic(lowered, {{"Pu-242", 20000.0}});
    const double shift = simulatedPeakShift(tracer, {3600.0, 2.0}, linesOf({"Pu-242"}));
    EXPECT_NEAR(shift, 20.0, 1.0);

    Shape sample = lowered;
    sample.seed = 22;
    sample.background = 0.05;
    const std::vector<double> counts = synthetic(sample, plutonium);
    const std::vector<AlphaLine> lines =
        linesOf({"Pu-242", "Pu-239", "Pu-240", "Pu-238", "Am-241"});
    const std::vector<double> stale = {3603.0, 2.0};
    const CalibrationSearch corrected =
        searchCalibration(counts, stale, lines, {"sample.n42", shift});
    EXPECT_NEAR(corrected.calibration[0], 3600.0, 1.5) << calibrationReport(corrected);
    EXPECT_NEAR(corrected.storedOffset, 3.0, 1.5);
    // Without it the peaks are taken for the lines themselves: 20 keV too high.
    const CalibrationSearch uncorrected = searchCalibration(counts, stale, lines, {"sample.n42"});
    EXPECT_NEAR(uncorrected.calibration[0], 3620.0, 2.0) << calibrationReport(uncorrected);
}

TEST(CalibrationSearch, MeasuredAm241SpectraFromALinearAndABiasedAmplifier)
{
    const std::vector<AlphaLine> am241 = linesOf({"Am-241"});
    // Linear amplifier: the main line near channel 710, 5443 keV on its shoulder.
    const Spectrum linear = readSpectrumFile(realAlpha + "4Cal.dat");
    const CalibrationSearch a =
        searchCalibration(linear.counts, linear.calibration, am241, {"4Cal.dat"});
    SCOPED_TRACE(calibrationReport(a));
    EXPECT_EQ(a.gainSource, GainSource::zeroOffset);
    ASSERT_FALSE(a.peaks.empty());
    const MatchedPeak& main = a.peaks.back();
    EXPECT_EQ(main.nuclide, "Am-241");
    EXPECT_NEAR(main.energy, 5485.56, 0.01);
    EXPECT_NEAR(main.channel, 710.5, 1.0);
    EXPECT_NEAR(a.calibration[1], 5485.56 / 710.5, 0.02);

    // Biased amplifier: 5443 and 5486 keV near channels 452 and 474, about 2 keV per channel.
    const Spectrum biased = readSpectrumFile(realAlpha + "3Cal.dat");
    const CalibrationSearch b =
        searchCalibration(biased.counts, biased.calibration, am241, {"3Cal.dat"});
    SCOPED_TRACE(calibrationReport(b));
    EXPECT_EQ(b.gainSource, GainSource::peaks);
    ASSERT_EQ(b.peaks.size(), 2u);
    EXPECT_NEAR(b.peaks[0].channel, 452.5, 1.5);
    EXPECT_NEAR(b.peaks[0].energy, 5442.8, 0.01);
    EXPECT_NEAR(b.peaks[1].channel, 474.5, 1.5);
    EXPECT_NEAR(b.calibration[1], 2.0, 0.15);
}

TEST(CalibrationSearch, SaysWhatItCannotDo)
{
    const std::vector<AlphaLine> am241 = linesOf({"Am-241"});
    // Background alone.
    Shape flat;
    flat.background = 3.0;
    const std::vector<double> noise = synthetic(flat, {});
    EXPECT_EQ(stopText([&] { searchCalibration(noise, {}, am241, {"flat.n42"}); }),
              "ERROR: calibration from the peaks of \"flat.n42\": no peak stands out of its counts "
              "by 5 standard "
              "deviations");
    EXPECT_EQ(stopText([&] {
                  searchCalibration(std::vector<double>(300, 0.0), {}, am241, {"empty.n42"});
              }),
              "ERROR: calibration from the peaks of \"empty.n42\": no peak stands out of its "
              "counts by 5 standard "
              "deviations");
    EXPECT_EQ(
        stopText([&] { searchCalibration(noise, {}, {}, {"flat.n42"}); }),
        "ERROR: calibration from the peaks of \"flat.n42\": no alpha line to match its peaks with");
    // A measured line moved far down by air between source and detector: at channel 225 of
    // 1024 it would need 25 MeV over the channels; the noise at channel 11 more still.
    const Spectrum air = readSpectrumFile(realAlpha + "Prateleira_8_s_vacuo.dat");
    EXPECT_EQ(stopText([&] { searchCalibration(air.counts, {}, am241, {"air.dat"}); }),
              "ERROR: calibration from the peaks of \"air.dat\": its peaks (2 found, the most "
              "significant at channel 12) "
              "match no line of Am-241 on an energy scale of 1 to 20 MeV over its 1024 channels "
              "with peaks of an "
              "alpha spectrum's width");
    // A hump 1400 channels wide: taken as the line it would make channels of 2.7 keV and a
    // peak 3 MeV wide.
    std::vector<double> hump(4096);
    for (std::size_t k = 0; k < hump.size(); ++k)
        hump[k] = std::round(
            1000.0 * std::exp(-0.5 * std::pow((static_cast<double>(k) - 2048.0) / 600.0, 2)));
    EXPECT_EQ(stopText([&] { searchCalibration(hump, {}, am241, {"hump.n42"}); }),
              "ERROR: calibration from the peaks of \"hump.n42\": its peaks (1 found, the most "
              "significant at "
              "channel 2048) match no line of Am-241 on an energy scale of 1 to 20 MeV over its "
              "4096 channels with "
              "peaks of an alpha spectrum's width");
    EXPECT_EQ(stopText([] { libraryAlphaLines("Pu-299", library); }),
              "ERROR: nuclide Pu-299 is not in library file " + library);
}

TEST(CalibrationSearch, ReportNamesThePeaksTheLinesAndTheGain)
{
    CalibrationSearch s;
    s.calibration = {3597.0, 2.0};
    s.gainSource = GainSource::storedCalibration;
    s.storedOffset = 3.04;
    MatchedPeak a;
    a.channel = 650.7;
    a.nuclide = "Pu-242";
    a.energy = 4900.5;
    MatchedPeak b;
    b.channel = 780.2;
    b.nuclide = "Pu-239";
    b.energy = 5156.59;
    b.overlapping = {{"Pu-240", 5168.17, 0.73}};
    s.peaks = {a, b};
    EXPECT_EQ(calibrationReport(s), "calibration: peak at channel 650 taken as Pu-242 4900.5 keV, "
                                    "peak at channel 780 taken as Pu-239 "
                                    "5156.6 keV with Pu-240 5168.2 keV; keV = 3597.00 + 2 i, gain "
                                    "from the file's calibration; the file's "
                                    "calibration reads 3.0 keV high");
}

}  // namespace
