// The spectrum readers: the sample files against the values listed with them, one measurement in
// several formats, each layout's edge cases and the bad files.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

#include "common/stop.h"
#include "spectrum/readers.h"
#include "spectrum/spectrum.h"

#include "support/stops.h"

namespace {

// Directory of the sample spectra; the build supplies ALPHASIM_FIXTURES, and every sample name is
// appended to this path, which ends in a slash.
const std::string samples = std::string(ALPHASIM_FIXTURES) + "/spectra/";

// Goes through readSpectrumFile, so each sample is read by path and its format is detected the
// same way as for any other file.
Spectrum readSample(const std::string& name) { return readSpectrumFile(samples + name); }

// Reads the whole file in binary mode, so NUL bytes and CR LF pairs reach the readers unchanged;
// the CNF edits below depend on exact byte offsets.
std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

/// The message of the stop that reading `bytes` ends with ("" when it reads).
std::string readError(const std::string& bytes, const std::string& name = "bad.file")
{
    // Only RunError is caught here; any other exception escapes and fails the test, so a reader
    // that crashes or throws something else cannot pass as an ordinary refusal.
    try {
        readSpectrumBytes(bytes, name);
    } catch (const RunError& stop) {
        return stop.text;
    }
    return "";
}

// Matches a substring of any warning, so the tests pin a key phrase such as "MeV" or "all zeros"
// rather than the full wording.
bool hasWarning(const Spectrum& s, const std::string& part)
{
    for (const auto& w : s.warnings)
        if (w.find(part) != std::string::npos) return true;
    return false;
}

// Reference values of samples/README.md: 4096 channels, 683658 counts, live 841.42 s, start
// 2014-01-12 15:12:28, coefficients as stored -0.21 (CNF -0.2097) and 0.718993 keV/channel.
constexpr double storedSlope = 0.718993;

TEST(SpectrumSamples, OrtecChnReadsWithItsCentreCalibrationTurnedToLowerEdges)
{
    const Spectrum s = readSample("halfmoonbay.chn");
    EXPECT_EQ(s.format, "chn");
    EXPECT_EQ(s.counts.size(), 4096u);
    // The exact comparison works because the counts are whole numbers, which a double holds
    // exactly.
    EXPECT_EQ(totalCounts(s), 683658.0);
    EXPECT_DOUBLE_EQ(*s.liveTime, 841.42);
    EXPECT_DOUBLE_EQ(*s.realTime, 849.5);  // 20 ms ticks: 42475 / 50
    EXPECT_EQ(s.startTime, "2014-01-12T15:12:28");
    ASSERT_EQ(s.calibration.size(), 3u);
    // Slope exactly as stored (an IEEE float); offset moved by half a channel, since ORTEC's
    // P(n) is the centre of channel n.
    EXPECT_EQ(s.calibration[1], static_cast<double>(static_cast<float>(storedSlope)));
    EXPECT_DOUBLE_EQ(s.calibration[0],
                     static_cast<double>(-0.21f) - 0.5 * static_cast<double>(0.718993f));
    // The quadratic term is always present as the third coefficient, zero here, so the vector has
    // three elements.
    EXPECT_EQ(s.calibration[2], 0.0);
    EXPECT_EQ(s.title, "Sample title.");
}

TEST(SpectrumSamples, CanberraCnfReadsWithItsOneBasedCalibrationTurnedToLowerEdges)
{
    // Worked value: the lower edge of element 0 is P(0.5) = -0.2097 + 0.3594965 = 0.1497965 keV,
    // the value the offset check allows for within 1e-4.
    const Spectrum s = readSample("halfmoonbay.cnf");
    EXPECT_EQ(s.format, "cnf");
    EXPECT_EQ(s.counts.size(), 4096u);
    EXPECT_EQ(totalCounts(s), 683658.0);
    EXPECT_NEAR(*s.liveTime, 841.42, 1e-6);
    EXPECT_NEAR(*s.realTime, 849.51, 1e-6);
    // Only the first 19 characters, up to the seconds, are compared, so anything the CNF reader
    // appends after them does not matter.
    EXPECT_EQ(s.startTime.substr(0, 19), "2014-01-12T15:12:28");
    ASSERT_GE(s.calibration.size(), 2u);
    // PDP-11 floats hold 24 bits: the slope to float precision; Genie's P(n) is the centre of
    // channel n counted from 1, so the lower edge of element k is P(k + 0.5).
    EXPECT_NEAR(s.calibration[1], storedSlope, 1e-6);
    EXPECT_NEAR(s.calibration[0], -0.2097 + 0.5 * storedSlope, 1e-4);
    EXPECT_EQ(s.title, "Sample title.");
}

TEST(SpectrumSamples, OrtecSpeReadsItsBlocks)
{
    const Spectrum s = readSample("halfmoonbay.spe");
    EXPECT_EQ(s.format, "spe");
    EXPECT_EQ(s.counts.size(), 4096u);
    EXPECT_EQ(totalCounts(s), 683658.0);
    EXPECT_DOUBLE_EQ(*s.liveTime, 841.42);
    EXPECT_DOUBLE_EQ(*s.realTime, 849.51);
    EXPECT_EQ(s.startTime, "2014-01-12T15:12:28");  // written "01/12/2014 3:12:28 PM"
    ASSERT_EQ(s.calibration.size(), 3u);
    // .Spe keeps its coefficients as decimal text, so the slope compares exactly with the double
    // 0.718993 instead of going through a float as for .Chn.
    EXPECT_EQ(s.calibration[1], storedSlope);
    // Same half-channel shift as for .Chn, but in double precision: -0.21 - 0.3594965 =
    // -0.5694965.
    EXPECT_DOUBLE_EQ(s.calibration[0], -0.21 - 0.5 * storedSlope);
}

TEST(SpectrumSamples, N42ReadsWithItsLowerEdgeCalibrationAsItStands)
{
    const Spectrum s = readSample("halfmoonbay.n42");
    EXPECT_EQ(s.format, "n42");
    EXPECT_EQ(s.counts.size(), 4096u);
    EXPECT_EQ(totalCounts(s), 683658.0);
    EXPECT_DOUBLE_EQ(*s.liveTime, 841.42);
    EXPECT_DOUBLE_EQ(*s.realTime, 849.51);
    EXPECT_EQ(s.startTime, "2014-01-12T15:12:28");  // written "2014-01-12T3:12:28 PM"
    ASSERT_EQ(s.calibration.size(), 3u);
    // N42 coefficients already give lower edges, so both coefficients come through exactly as
    // written.
    EXPECT_EQ(s.calibration[0], -0.21);
    EXPECT_EQ(s.calibration[1], storedSlope);
}

TEST(SpectrumSamples, SpeWithoutCalibration)
{
    // 4094 channels shows that a count that is not a power of two is kept as written and not
    // rounded up.
    const Spectrum s = readSample("SGM102432.spe");
    EXPECT_EQ(s.counts.size(), 4094u);
    EXPECT_EQ(totalCounts(s), 166239.0);
    EXPECT_EQ(*s.liveTime, 300.0);
    EXPECT_EQ(*s.realTime, 300.0);
    EXPECT_EQ(s.startTime, "2018-07-11T00:00:00");
    EXPECT_TRUE(s.calibration.empty());
}

TEST(SpectrumSamples, SpeWithAnAllZeroCalibrationSaysSoAndHasNone)
{
    const Spectrum s = readSample("digibase_5min_30_1.spe");
    EXPECT_EQ(s.counts.size(), 1024u);
    EXPECT_EQ(totalCounts(s), 892301.0);
    EXPECT_EQ(*s.liveTime, 296.0);
    EXPECT_EQ(*s.realTime, 300.0);
    EXPECT_EQ(s.startTime, "2018-02-09T10:03:36");
    // An all-zero $MCA_CAL gives an empty calibration vector and a warning, not a calibration that
    // maps every channel to 0 keV.
    EXPECT_TRUE(s.calibration.empty());
    EXPECT_TRUE(hasWarning(s, "all zeros"));
    // With no calibration, channelLowerEdgeKeV returns the channel index it is given.
    EXPECT_EQ(channelLowerEdgeKeV(s, 12.0), 12.0);  // channel numbers stand in for energies
    EXPECT_EQ(s.detectorName, "digiBASE");
}

TEST(SpectrumSamples, OneMeasurementInFourFormatsReadsToTheSameCounts)
{
    const Spectrum chn = readSample("halfmoonbay.chn");
    for (const char* other : {"halfmoonbay.spe", "halfmoonbay.n42"}) {
        const Spectrum s = readSample(other);
        // The whole count vectors must match element by element; the stream operator names the
        // file that differs.
        EXPECT_EQ(s.counts, chn.counts) << other;
    }
    // ORTEC .Chn and .Spe carry the same coefficients with the same meaning: the same energies.
    const Spectrum spe = readSample("halfmoonbay.spe");
    for (double k : {0.0, 100.0, 4095.0})
        EXPECT_NEAR(channelLowerEdgeKeV(chn, k), channelLowerEdgeKeV(spe, k), 1e-4);
    // The centre of channel k is the stored polynomial at k.
    EXPECT_NEAR(channelLowerEdgeKeV(spe, 661.5), -0.21 + storedSlope * 661.0, 1e-9);
}

TEST(SpectrumSamples, GenieCountsFromOneAndTheConvertedFilesKeptItsNumbers)
{
    // The .Chn, .Spe and .N42 files were converted from the .CNF keeping Genie's channel numbers:
    // their element k + 1 is the CNF's element k (Genie's channel k + 1), and the coefficients were
    // copied unchanged. Read with each format's own convention, every count lands at the same
    // energy.
    const Spectrum cnf = readSample("halfmoonbay.cnf");
    const Spectrum chn = readSample("halfmoonbay.chn");
    ASSERT_EQ(cnf.counts.size(), chn.counts.size());
    // The converted files are shifted up by one element, so the first .Chn element is empty and
    // the last CNF element has nowhere to go and is zero.
    EXPECT_EQ(chn.counts[0], 0.0);
    EXPECT_EQ(cnf.counts.back(), 0.0);
    // ASSERT stops at the first mismatch, and streaming k names the element that differs.
    for (std::size_t k = 0; k + 1 < cnf.counts.size(); ++k)
        ASSERT_EQ(cnf.counts[k], chn.counts[k + 1]) << k;
    for (double k : {0.0, 661.0, 4094.0})
        EXPECT_NEAR(channelLowerEdgeKeV(cnf, k), channelLowerEdgeKeV(chn, k + 1.0), 2e-3) << k;
}

TEST(SpectrumSamples, SmallFilesOfEveryBinaryLayoutWrittenForTheTests)
{
    // tests/fuzz/make_seeds.py writes these: 16 channels, 119 counts, 2024-03-15 10:30:07,
    // live 1795.5 s, real 1800 s, and the coefficients 3000 + 5 x in each format's own meaning.
    const std::string corpus = std::string(ALPHASIM_SOURCE_DIR) + "/tests/fuzz/corpus/";
    // One corpus file and the lower edge of channel 0 that its format's convention must give after
    // conversion.
    struct Case {
        const char* file;
        double lowerEdgeOfChannel0;  // keV, after the conversion to lower edges from 0
    };
    // From 3000 + 5x: centred .Chn and .Spe give 3000 - 2.5 = 2997.5, CNF with one-based centres
    // gives P(0.5) = 3002.5, and both N42 layouts and .mca keep 3000.
    for (const Case& c : {Case{"chn/am241.chn", 2997.5}, Case{"cnf/am241.cnf", 3002.5},
                          Case{"spe/am241.spe", 2997.5}, Case{"n42/am241-2012.n42", 3000.0},
                          Case{"n42/am241-2006.n42", 3000.0}, Case{"mca/am241.mca", 3000.0},
                          Case{"phd/result.phd", 5.0}}) {
        const Spectrum s = readSpectrumFile(corpus + c.file);
        EXPECT_EQ(s.counts.size(), 16u) << c.file;
        EXPECT_EQ(totalCounts(s), 119.0) << c.file;
        EXPECT_EQ(s.startTime.substr(0, 19), "2024-03-15T10:30:07") << c.file;
        EXPECT_NEAR(*s.realTime, 1800.0, 1e-6) << c.file;
        // The .spe case alone is expected to come out at 1795 s; every other file must give 1795.5
        // s.
        EXPECT_NEAR(*s.liveTime,
                    std::string(c.file).find(".spe") != std::string::npos ? 1795.0 : 1795.5, 1e-6)
            << c.file;
        EXPECT_NEAR(channelLowerEdgeKeV(s, 0.0), c.lowerEdgeOfChannel0, 1e-6) << c.file;
        // The gain between neighbouring lower edges is 5 keV per channel in every format.
        EXPECT_NEAR(channelLowerEdgeKeV(s, 1.0) - channelLowerEdgeKeV(s, 0.0), 5.0, 1e-6) << c.file;
    }
}

TEST(SpectrumSamples, FormatComesFromTheContentNotTheName)
{
    const std::string bytes = fileBytes(samples + "halfmoonbay.chn");
    // The .Chn bytes are passed under a .txt name and must still be detected as chn, so detection
    // looks at the content and not at the extension.
    const Spectrum s = readSpectrumBytes(bytes, "measured.txt");
    EXPECT_EQ(s.format, "chn");
    EXPECT_EQ(detectSpectrumFormat(fileBytes(samples + "halfmoonbay.cnf")), "cnf");
    EXPECT_EQ(detectSpectrumFormat(fileBytes(samples + "halfmoonbay.n42")), "n42");
    // One leading line is enough to pick phd, mca or plain text; the first two need no further
    // content.
    EXPECT_EQ(detectSpectrumFormat("BEGIN IMS2.0\n"), "phd");
    EXPECT_EQ(detectSpectrumFormat("<<PMCA SPECTRUM>>\n"), "mca");
    EXPECT_EQ(detectSpectrumFormat("1\n2\n"), "text");
}

TEST(SpectrumCalibration, ShiftReExpandsThePolynomial)
{
    const std::vector<double> p{3.0, 2.0, 0.5, 0.25};
    // shiftCalibration re-expands the polynomial so that q(x) = p(x + d); with d = -0.5 the new
    // coefficients evaluate to p(x - 0.5).
    const auto q = shiftCalibration(p, -0.5);
    auto eval = [](const std::vector<double>& c, double x) {
        return c[0] + c[1] * x + c[2] * x * x + c[3] * x * x * x;
    };
    for (double x : {0.0, 1.0, 7.5, 100.0}) EXPECT_NEAR(eval(q, x), eval(p, x - 0.5), 1e-9);
    // Worked case of q(x) = p(x + d): 1 + 2(x + 0.5) = 2 + 2x, so only the constant term changes.
    EXPECT_EQ(shiftCalibration({1.0, 2.0}, 0.5), (std::vector<double>{2.0, 2.0}));
}

TEST(SpectrumCalibration, ChannelEnergyEvaluatesTheCoefficients)
{
    Spectrum s;
    s.counts = {0, 0, 0};
    s.calibration = {100.0, 2.0, 0.01};
    EXPECT_DOUBLE_EQ(channelLowerEdgeKeV(s, 0.0), 100.0);
    // Horner check: 100 + 2 x 10 + 0.01 x 100 = 121.
    EXPECT_DOUBLE_EQ(channelLowerEdgeKeV(s, 10.0), 100.0 + 20.0 + 1.0);
    // A fractional channel is evaluated like any other: 0.01 x 2.5^2 = 0.0625.
    EXPECT_DOUBLE_EQ(channelLowerEdgeKeV(s, 2.5), 100.0 + 5.0 + 0.0625);
}

TEST(SpectrumCalibration, SlopeIsTheDerivativeOfThePolynomial)
{
    // keV = 3 + 2 i + 0.5 i^2 + 0.25 i^3: slope 2 + i + 0.75 i^2, by hand.
    const std::vector<double> p{3.0, 2.0, 0.5, 0.25};
    for (double i : {0.0, 1.0, 7.5, 100.0})
        EXPECT_DOUBLE_EQ(calibrationSlope(p, i), 2.0 + i + 0.75 * i * i) << i;
    // A first-degree calibration has the same slope at any channel, even very far out.
    EXPECT_EQ(calibrationSlope({4.0, 2.5}, 1e6), 2.5);  // a line: its gain everywhere
    // A constant, or no coefficients at all, gives a slope of 0 and not an error.
    EXPECT_EQ(calibrationSlope({4.0}, 3.0), 0.0);
    EXPECT_EQ(calibrationSlope({}, 3.0), 0.0);
}

// Text layouts.

TEST(SpectrumText, OneColumnOfCounts)
{
    // The blank line is skipped, and a single column is read as counts with no calibration.
    const Spectrum s = readSpectrumBytes("3\n4\n\n5\n", "counts.txt");
    EXPECT_EQ(s.format, "text");
    EXPECT_EQ(s.counts, (std::vector<double>{3, 4, 5}));
    EXPECT_TRUE(s.calibration.empty());
}

TEST(SpectrumText, TwoColumnsOfChannelAndCounts)
{
    // A first column of 0, 1, 2 is taken as channel indices, so it adds no energy calibration.
    const Spectrum s = readSpectrumBytes("0\t7\n1\t8\n2\t9\n", "comtec.csv");
    EXPECT_EQ(s.counts, (std::vector<double>{7, 8, 9}));
    EXPECT_TRUE(s.calibration.empty());
}

TEST(SpectrumText, TwoColumnsOfEnergyInMeVAsAlphasimPlotTookThem)
{
    const Spectrum s =
        readSpectrumBytes("# energy counts\n5.1, 3\n5.2\t4 # peak\n5.3 1\n", "measured.txt");
    EXPECT_EQ(s.counts, (std::vector<double>{3, 4, 1}));
    ASSERT_GE(s.calibration.size(), 2u);
    EXPECT_NEAR(channelLowerEdgeKeV(s, 0.0), 5100.0, 1e-6);  // the energy column: lower edges
    EXPECT_NEAR(s.calibration[1], 100.0, 1e-6);
    EXPECT_TRUE(hasWarning(s, "MeV"));
}

TEST(SpectrumText, HeaderGivesTheUnitsAndTheColumns)
{
    const Spectrum s =
        readSpectrumBytes("Counts,Energy (keV)\n10,3000\n20,3005\n30,3010\n", "export.csv");
    EXPECT_EQ(s.counts, (std::vector<double>{10, 20, 30}));
    EXPECT_NEAR(s.calibration[0], 3000.0, 1e-9);
    EXPECT_NEAR(s.calibration[1], 5.0, 1e-9);
    EXPECT_TRUE(s.warnings.empty());
    const Spectrum centre =
        readSpectrumBytes("Energy centre (MeV);Counts\n5,0;1\n5,1;2\n5,2;3\n", "european.csv");
    EXPECT_EQ(centre.counts, (std::vector<double>{1, 2, 3}));
    EXPECT_NEAR(channelLowerEdgeKeV(centre, 0.5), 5000.0, 1e-6);  // decimal commas, centres
}

TEST(SpectrumText, ResultsDatLayout)
{
    const Spectrum s = readSpectrumBytes(
        " 0.0050    0.0075       0\n 0.0100    0.0125      12\n 0.0150    0.0175       3\n",
        "results.dat");
    EXPECT_EQ(s.counts, (std::vector<double>{0, 12, 3}));
    EXPECT_NEAR(s.calibration[0], 5.0, 1e-9);
    EXPECT_NEAR(s.calibration[1], 5.0, 1e-9);
}

TEST(SpectrumText, ChannelEnergyCountsAndMetadataLines)
{
    const Spectrum s =
        readSpectrumBytes("Live time: 100\nReal time = 120.5\nStart time: 2020/02/12 14:57:39\n"
                          "1 3000 5\n2 3002 6\n3 3004 7\n",
                          "table.txt");
    EXPECT_EQ(s.counts, (std::vector<double>{5, 6, 7}));
    EXPECT_EQ(*s.liveTime, 100.0);
    EXPECT_EQ(*s.realTime, 120.5);
    EXPECT_EQ(s.startTime, "2020-02-12T14:57:39");
    EXPECT_NEAR(s.calibration[1], 2.0, 1e-9);
}

TEST(SpectrumText, ReadsItsOwnCsvWithTheExactCalibration)
{
    Spectrum s;
    s.counts = {0, 1.5, 7, 0};
    s.calibration = {-0.5694965, 0.718993, 1e-7};
    s.liveTime = 841.42;
    s.realTime = 849.51;
    s.startTime = "2014-01-12T15:12:28";
    s.title = "A title";
    // Round trip through csvText: every field, the calibration doubles included, must come back
    // exactly equal, so csvText has to write enough digits to restore each double.
    const Spectrum back = readSpectrumBytes(csvText(s), "result.csv");
    EXPECT_EQ(back.counts, s.counts);
    EXPECT_EQ(back.calibration, s.calibration);
    EXPECT_EQ(back.liveTime, s.liveTime);
    EXPECT_EQ(back.realTime, s.realTime);
    EXPECT_EQ(back.startTime, s.startTime);
    EXPECT_EQ(back.title, s.title);
}

// The other ASCII formats.

TEST(SpectrumAmptek, McaWithCalibrationPoints)
{
    // CR LF line ends throughout; the block after <<END>> must not be read as data.
    const std::string mca =
        "<<PMCA SPECTRUM>>\r\nTAG - live_data\r\nDESCRIPTION - Am-241 check\r\n"
        "LIVE_TIME - 3983.72\r\nREAL_TIME - 4000.0\r\nSTART_TIME - 10/20/1998 12:17:17\r\n"
        "<<CALIBRATION>>\r\nLABEL - Energy (keV)\r\n10 3050\r\n110 3550\r\n"
        "<<DATA>>\r\n0\r\n5\r\n9\r\n<<END>>\r\n<<DPP STATUS>>\r\nSerial Number: 1\r\n";
    const Spectrum s = readSpectrumBytes(mca, "am241.mca");
    EXPECT_EQ(s.format, "mca");
    EXPECT_EQ(s.counts, (std::vector<double>{0, 5, 9}));
    EXPECT_DOUBLE_EQ(*s.liveTime, 3983.72);
    EXPECT_DOUBLE_EQ(*s.realTime, 4000.0);
    EXPECT_EQ(s.startTime, "1998-10-20T12:17:17");
    EXPECT_EQ(s.title, "Am-241 check");
    // 5 keV per channel, centre of channel 10 at 3050 keV: lower edge of channel 0 at 2997.5.
    EXPECT_NEAR(s.calibration[1], 5.0, 1e-9);
    EXPECT_NEAR(s.calibration[0], 2997.5, 1e-9);
}

std::string phdWithEnergyRows(const std::string& comment)
{
    // The first lines of an IMS2.0 SAMPLEPHD message, up to the header block; only the later
    // blocks carry the values the tests check.
    std::string phd =
        "BEGIN IMS2.0\nMSG_TYPE DATA\nDATA_TYPE SAMPLEPHD\n#Header 3\nLAB01 LAB01_001 P x FULL\n";
    // 32 is the number of channels the tests expect.
    phd += "#g_Spectrum\n32 64\n";
    // Each data row starts with the one-based number of its first channel and then holds up to
    // five counts: rows begin at 1, 6, ..., 31, and the last row holds channels 31 and 32.
    for (int first = 1; first <= 32; first += 5) {
        phd += std::to_string(first);
        for (int k = first; k < first + 5 && k <= 32; ++k)
            phd += " " + std::to_string(k == 12 ? 40 : 1);
        phd += "\n";
    }
    // The comment text is the only thing that differs between the two PHD tests below. The
    // acquisition line gives the start, then real 3600 s and live 3598.5 s.
    phd += "#Comment\n" + comment + "\n#Acquisition\n2024/03/15 10:30:07.0 3600.0 3598.5\n";
    phd += "#g_Energy\n";
    for (int i = 1; i <= 8; ++i) {  // alphasim's rows for binWidth 2 keV: (E - 1, E / 2)
        char row[80];
        // Row i pairs energy 100i - 1 keV with channel 50i, e.g. 99 keV at channel 50, which fits
        // P(x) = 2x - 1; the third column is the same 0.1 on every row.
        std::snprintf(row, sizeof row, "%11.6f  %11.6f  %11.6f\n", 100.0 * i - 1.0, 50.0 * i, 0.1);
        phd += row;
    }
    return phd + "STOP\n";
}

TEST(SpectrumPhd, GenericMessageReadsChannelsAsOneBasedCentres)
{
    const Spectrum s = readSpectrumBytes(phdWithEnergyRows("Check source"), "sample.phd");
    EXPECT_EQ(s.format, "phd");
    EXPECT_EQ(s.counts.size(), 32u);
    // One-based channel 12 must land at zero-based element 11.
    EXPECT_EQ(s.counts[11], 40.0);
    EXPECT_EQ(*s.realTime, 3600.0);
    EXPECT_EQ(*s.liveTime, 3598.5);
    EXPECT_EQ(s.startTime, "2024-03-15T10:30:07");
    // P(x) = 2x - 1 at 1-based centres: lower edge of element k at P(k + 0.5) = 2k.
    EXPECT_NEAR(s.calibration[0], 0.0, 1e-9);
    EXPECT_NEAR(s.calibration[1], 2.0, 1e-9);
}

TEST(SpectrumPhd, AlphasimResultPhdReadsWithTheBinningOfResultsDat)
{
    // Same rows with a different comment: this comment text selects the other binning, so the
    // offset moves from 0 to 2 keV.
    const Spectrum s =
        readSpectrumBytes(phdWithEnergyRows("--> Simulated spectrum <--"), "result.phd");
    // Channel n (from 1) holds n <= E/2 < n + 1: lower edge of element k at 2 (k + 1).
    EXPECT_NEAR(s.calibration[0], 2.0, 1e-9);
    EXPECT_NEAR(s.calibration[1], 2.0, 1e-9);
}

TEST(SpectrumN42, CountedZeroesAndDurations)
{
    // CountedZeroes: a 0 followed by n stands for n zero channels, so 0 4 gives four zeros, 0 1
    // one and 0 3 three. With 7, 3, 5 and 1 that makes 12 channels.
    const std::string n42 = R"(<?xml version="1.0"?>
<n42:RadInstrumentData xmlns:n42="http://physics.nist.gov/N42/2011/N42">
  <n42:RadMeasurement id="m1">
    <n42:StartDateTime>2024-03-15T10:30:07+01:00</n42:StartDateTime>
    <n42:RealTimeDuration>P0DT1H0M0.5S</n42:RealTimeDuration>
    <n42:Spectrum id="s1" energyCalibrationReference="ecal1">
      <n42:LiveTimeDuration>PT3598.5S</n42:LiveTimeDuration>
      <n42:ChannelData compressionCode="CountedZeroes">0 4 7 3 0 1 5 0 3 1</n42:ChannelData>
    </n42:Spectrum>
  </n42:RadMeasurement>
  <n42:EnergyCalibration id="ecal1"><n42:CoefficientValues>3000 5</n42:CoefficientValues></n42:EnergyCalibration>
</n42:RadInstrumentData>)";
    const Spectrum s = readSpectrumBytes(n42, "handheld.n42");
    EXPECT_EQ(s.counts, (std::vector<double>{0, 0, 0, 0, 7, 3, 0, 5, 0, 0, 0, 1}));
    // P0DT1H0M0.5S adds up to 3600 + 0.5 s; the live time comes from the spectrum element and the
    // real time from the measurement.
    EXPECT_EQ(*s.realTime, 3600.5);
    EXPECT_EQ(*s.liveTime, 3598.5);
    // The UTC offset is kept as written and not converted.
    EXPECT_EQ(s.startTime, "2024-03-15T10:30:07+01:00");
    // The spectrum finds its calibration through the energyCalibrationReference id, and the
    // coefficients pass unchanged.
    EXPECT_EQ(s.calibration, (std::vector<double>{3000, 5}));
}

TEST(SpectrumN42, The2006Layout)
{
    const std::string n42 =
        R"(<N42InstrumentData xmlns="http://physics.nist.gov/Divisions/Div846/Gp4/ANSIN4242/2005/ANSIN4242">
  <Measurement>
    <Spectrum Type="PHA" Detector="A">
      <StartTime>2024-03-15T10:30:07</StartTime>
      <RealTime>PT3600S</RealTime>
      <LiveTime>PT3598.5S</LiveTime>
      <Calibration Type="Energy" EnergyUnits="MeV">
        <Equation Model="Polynomial"><Coefficients>3 0.005 0</Coefficients></Equation>
      </Calibration>
      <ChannelData Compression="CountedZeroes">0 4 7 3 0 1 5 0 3 1</ChannelData>
    </Spectrum>
  </Measurement>
</N42InstrumentData>)";
    // The 2006 layout gives coefficients in MeV: 3 and 0.005 become 3000 keV and 5 keV per
    // channel.
    const Spectrum s = readSpectrumBytes(n42, "old.n42");
    EXPECT_EQ(s.counts.size(), 12u);
    EXPECT_EQ(*s.realTime, 3600.0);
    EXPECT_EQ(s.startTime, "2024-03-15T10:30:07");
    EXPECT_NEAR(s.calibration[0], 3000.0, 1e-9);
    EXPECT_NEAR(s.calibration[1], 5.0, 1e-9);
}

// Bad files: one line naming the file and what is wrong, never a crash.

std::string chnBytes(std::uint16_t channels, std::size_t countsWritten, bool trailer)
{
    // A 32-byte header with 0xFF in bytes 0 and 1, which is enough for the CHN reader as test 457
    // shows; the channel count sits little-endian in bytes 30 and 31, e.g. 1024 gives 0x00 and
    // 0x04.
    std::string b(32, '\0');
    b[0] = b[1] = static_cast<char>(0xFF);
    b[30] = static_cast<char>(channels & 0xFF);
    b[31] = static_cast<char>(channels >> 8);
    // Four bytes per count; when trailer is set, 512 zero bytes follow the counts.
    b += std::string(4 * countsWritten, '\0');
    if (trailer) b += std::string(512, '\0');
    return b;
}

TEST(SpectrumBadFiles, TruncatedChn)
{
    // A complete file (1024 counts and the trailer) reads without error, while only 100 of 1024
    // counts is truncated.
    EXPECT_EQ(readError(chnBytes(1024, 1024, true)), "");
    const std::string e = readError(chnBytes(1024, 100, false), "short.chn");
    EXPECT_NE(e.find("ERROR: spectrum file \"short.chn\": truncated"), std::string::npos) << e;
    // Three bytes, less than the header, still report truncation and not a wrong format.
    EXPECT_NE(readError(std::string("\xFF\xFF\x01", 3)).find("truncated"), std::string::npos);
}

TEST(SpectrumBadFiles, WrongMagicAndUnknownContent)
{
    {
        // Called directly, each reader refuses content that lacks its own layout: 600 bytes of 'x'
        // for CHN and 600 zero bytes for CNF.
        EXPECT_THROW(readChn(std::string(600, 'x'), "x.chn"), RunError);
        EXPECT_THROW(readCnf(std::string(600, '\0'), "x.cnf"), RunError);
    }
    // Binary bytes that match no format are refused as not a spectrum file.
    EXPECT_NE(
        readError(std::string("\x01\x02\x03\x00\x05", 5), "x.bin").find("not a spectrum file"),
        std::string::npos);
    // Empty content is reported as empty whatever the file name says.
    EXPECT_NE(readError("", "empty.spe").find("empty"), std::string::npos);
    // Well-formed XML without an N42 root is refused as not N42.
    EXPECT_NE(readError("<html><body/></html>").find("not N42"), std::string::npos);
}

TEST(SpectrumBadFiles, CnfWithABlockPointingOutsideTheFile)
{
    std::string cnf = fileBytes(samples + "halfmoonbay.cnf");
    // The data block entry of the directory (id 0x00012005) pointing far away.
    for (std::size_t entry = 0x70; entry < 0x70 + 0x30 * 30; entry += 0x30) {
        if (u32At(cnf, entry) == 0x00012005) cnf[entry + 0x0D] = 0x7F;
    }
    EXPECT_NE(readError(cnf, "moved.cnf").find("no channel data block"), std::string::npos);
    // Cutting the file at 40000 bytes must give some message; its wording is not checked.
    EXPECT_NE(readError(cnf.substr(0, 40000), "cut.cnf"), "");
}

TEST(SpectrumBadFiles, CnfEndingInsideTheAcquisitionBlock)
{
    // Found by the fuzz target: the file ends within the channel count of the acquisition block
    // (a read past the end before the fix; the sanitizer build catches a relapse).
    const std::string cut = fileBytes(samples + "acquisition-block-cut.cnf");
    // Either outcome passes: a spectrum that reads and passes checkSpectrum, or a stop whose text
    // names the file.
    try {
        Spectrum s = readCnf(cut, "cut.cnf");
        checkSpectrum(s, "cut.cnf");
    } catch (const RunError& stop) {
        EXPECT_NE(stop.text.find("\"cut.cnf\""), std::string::npos) << stop.text;
    }
}

TEST(SpectrumBadFiles, AbsurdChannelCounts)
{
    // Each layout declares far more than 2^20 (1048576) channels: 99999999 in a .Spe $DATA line,
    // 2000000 in a PHD, and five million zeros from a single CountedZeroes pair.
    EXPECT_NE(readError("$DATA:\n0 99999999\n1\n").find("2^20"), std::string::npos);
    EXPECT_NE(readError("BEGIN IMS2.0\n#g_Spectrum\n2000000 100\n1 5\nSTOP\n").find("2^20"),
              std::string::npos);
    EXPECT_NE(readError("<RadInstrumentData><RadMeasurement><Spectrum><ChannelData "
                        "compressionCode=\"CountedZeroes\">"
                        "0 5000000</ChannelData></Spectrum></RadMeasurement></RadInstrumentData>")
                  .find("2^20"),
              std::string::npos);
}

TEST(SpectrumBadFiles, NegativeOrNotANumberCounts)
{
    // The channel is the zero-based index: -3 is element 1.
    EXPECT_NE(readError("1\n-3\n2\n", "neg.txt").find("channel 1 holds a negative count (-3)"),
              std::string::npos);
    EXPECT_NE(readError("1\nnan\n2\n", "nan.txt").find("not a number"), std::string::npos);
    // The bad token is quoted in the message exactly as written in the file.
    EXPECT_NE(readError("$DATA:\n0 2\n1\nx7\n2\n", "bad.spe").find("\"x7\" is not a number"),
              std::string::npos);
}

TEST(SpectrumBadFiles, CalibrationThatDoesNotIncrease)
{
    std::string spe = "$MEAS_TIM:\n10 10\n$DATA:\n0 1023\n";
    for (int k = 0; k < 1024; ++k) spe += "1\n";
    const std::string good = spe + "$MCA_CAL:\n3\n0 1 0.0001 keV\n";
    // The slope 1 + 2(-0.001)x reaches zero at x = 500, inside 0..1023, while the good
    // calibration's 1 + 0.0002x stays positive.
    const std::string bad = spe + "$MCA_CAL:\n3\n0 1 -0.001 keV\n";  // turns over at channel 500
    EXPECT_EQ(readError(good), "");
    const std::string e = readError(bad, "turned.spe");
    EXPECT_NE(e.find("\"turned.spe\": the energy calibration does not increase over the channels"),
              std::string::npos)
        << e;
}

TEST(SpectrumBadFiles, XmlBombIsRefusedWithoutExpansion)
{
    // Each entity level holds ten of the one before, so lol9 would expand to 10^9 copies of "lol";
    // the expected message names the declaration itself, so no expansion takes place.
    std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n";
    bomb += " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n";
    for (int i = 2; i <= 9; ++i) {
        bomb += " <!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) bomb += "&lol" + std::to_string(i - 1) + ";";
        bomb += "\">\n";
    }
    bomb += "]>\n<RadInstrumentData><Remark>&lol9;</Remark></RadInstrumentData>\n";
    const std::string e = readError(bomb, "bomb.n42");
    EXPECT_NE(e.find("\"bomb.n42\": the XML document declares entities"), std::string::npos) << e;
    // Millions of empty elements are refused before they are parsed.
    std::string many = "<RadInstrumentData>";
    // 1100000 elements, which is over the limit of 1000000 named in the message.
    for (int i = 0; i < 1100000; ++i) many += "<a/>";
    EXPECT_NE(
        readError(many + "</RadInstrumentData>", "many.n42").find("more than 1000000 XML elements"),
        std::string::npos);
    // Not well-formed, deeply nested XML ends with a message too.
    std::string deep = "<RadInstrumentData>";
    // 200000 opening tags that are never closed.
    for (int i = 0; i < 200000; ++i) deep += "<a>";
    EXPECT_NE(readError(deep, "deep.n42").find("not well-formed XML"), std::string::npos);
}

TEST(SpectrumBadFiles, AGigabyteOfDigitsIsNotHeldInMemory)
{
    // The process id in the name keeps test runs that happen at the same time from sharing one
    // file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("alphasim-digits-" + std::to_string(::getpid()) + ".txt");
    {
        std::ofstream out(path, std::ios::binary);
        // The first MiB is real digits; the rest of the file comes from resize_file.
        out << std::string(1 << 20, '7');
    }
    std::filesystem::resize_file(path, std::uintmax_t{1} << 30);  // 1 GiB, sparse beyond the digits
    std::string e;
    {
        try {
            readSpectrumFile(path.string());
        } catch (const RunError& stop) {
            e = stop.text;
        }
    }
    // The file is removed before any expectation is checked, so a failing check does not leave 1
    // GiB in the temporary directory.
    std::filesystem::remove(path);
    // The limit is 64 MiB, so the 1 GiB file must be refused for its size.
    EXPECT_NE(e.find("larger than 67108864 bytes"), std::string::npos) << e;
    // A single number of a million digits within the limit is refused as a number.
    EXPECT_NE(readError(std::string(1 << 20, '7') + "\n", "digits.txt"), "");
}

TEST(SpectrumBadFiles, MissingFileNamesIt)
{
    // FAIL() is reached only when the read does not stop at all.
    try {
        readSpectrumFile("/nonexistent/measured.chn");
        FAIL();
    } catch (const RunError& stop) {
        EXPECT_NE(stop.text.find("\"/nonexistent/measured.chn\": cannot open it"),
                  std::string::npos)
            << stop.text;
    }
}

TEST(SpectrumBadFiles, StopEndsTheProgramWithStatusOne)
{
    // Three of 1024 counts and no trailer: the same truncated CHN as above, checked against the
    // text that stopText reports.
    EXPECT_THAT(stopText([&] { readSpectrumBytes(chnBytes(1024, 3, false), "short.chn"); }),
                testing::ContainsRegex("ERROR: spectrum file \"short.chn\": truncated"));
}

}  // namespace
