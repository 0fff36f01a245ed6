// result.phd: the IMS2.0 SAMPLEPHD message, line by line, and read back by a small reader.
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "common/fields.h"
#include "output/output.h"

#include "support/run_program.h"
#include "support/stops.h"

namespace {

namespace fs = std::filesystem;

// Splits on newlines with getline, so a file that ends in a newline gives no empty last entry, and
// each entry is one written line without its line ending.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Switches for a spherical particle with lognormal sizes and a convex source both off, so the
// comment block of the message holds the single line "Spherical particles".
Switches sphereSwitches()
{
    Switches s;
    s.particleShape = 'b';
    s.distributeDecays = 'y';
    s.lognormalSizes = 'n';
    s.convexSource = 'n';
    return s;
}

/// Writes result.phd into a scratch folder and returns its lines and the console text.
struct PhdOutput {
    // Lines of result.phd in file order, without line endings.
    std::vector<std::string> lines;
    std::string console;
};

// Each call writes into its own scratch folder and reads result.phd back before the folder is
// removed. The name is padded to fileNameLength first, the width the writer is given elsewhere,
// and the console text is caught through bufferSink.
PhdOutput writePhd(const std::vector<int>& spectrum, float efficiency, float uncertainty,
                   float binWidth, const std::string& name, const Switches& switches)
{
    const fs::path folder = makeScratchFolder("phd");
    std::string console;
    writeSpectrumFile(folder, spectrum, efficiency, uncertainty, binWidth,
                      padText(name, fileNameLength), switches, bufferSink(console));
    PhdOutput out{splitLines(readFile(folder / "result.phd")), console};
    fs::remove_all(folder);
    return out;
}

// Counts are i*i*1000, so 0, 1000, ..., 121000. With 1 keV bins, each energy line pairs channel c
// with energy c*w - w/2, for example 1000 with 999.5. Twelve channels fill two rows of five and a
// last row of two, each row led by the 1-based number of its first channel. The span line is the
// channel count and then 12 * 1.0 keV.
TEST(SpectrumFile, WholeMessageForTwelveChannels)
{
    std::vector<int> spectrum(12);
    for (int i = 0; i < 12; ++i) spectrum[static_cast<std::size_t>(i)] = i * i * 1000;
    const PhdOutput phd = writePhd(spectrum, 0.25f, 0.025f, 1.0f, "PIPS-450-A", sphereSwitches());
    const std::vector<std::string> expected = {
        "BEGIN IMS2.0",
        "MSG_TYPE DATA",
        "MSG_ID 00000000",
        "DATA_TYPE SAMPLEPHD",
        "#Header 3",
        "VELD  PIPS-450- P Simulated        FULL",
        "00000000000000",
        "11111111111111",
        "2000/01/01 12:00:00.0",
        "#g_Energy",
        " 999.500000  1000.000000     0.100000",
        "1999.500000  2000.000000     0.100000",
        "2999.500000  3000.000000     0.100000",
        "3999.500000  4000.000000     0.100000",
        "4999.500000  5000.000000     0.100000",
        "5999.500000  6000.000000     0.100000",
        "6999.500000  7000.000000     0.100000",
        "7999.500000  8000.000000     0.100000",
        "#g_Efficiency",
        "1000.000000     0.250000     0.025000",
        "2000.000000     0.250000     0.025000",
        "3000.000000     0.250000     0.025000",
        "4000.000000     0.250000     0.025000",
        "5000.000000     0.250000     0.025000",
        "6000.000000     0.250000     0.025000",
        "7000.000000     0.250000     0.025000",
        "8000.000000     0.250000     0.025000",
        "#Comment",
        "--> Simulated spectrum <--",
        "Full detector name " + padText("PIPS-450-A", 200),
        "Spherical particles",
        "#g_Spectrum",
        " 12 12",
        "    1        0      1000      4000      9000     16000",
        "    6    25000     36000     49000     64000     81000",
        "   11   100000    121000",
        "STOP",
    };
    EXPECT_EQ(phd.lines, expected);
    // The header line cuts the name to nine characters. A count row is a 5-wide channel number,
    // then a 9-wide first count, then four 10-wide counts: 5 + 9 + 4*10 = 54. The name line is the
    // 19 characters of "Full detector name " plus the 200-wide padded name, so 219.
    EXPECT_EQ(phd.lines[5].size(), 39u);
    EXPECT_EQ(phd.lines[33].size(), 54u);
    EXPECT_EQ(phd.lines[29].size(), 219u);
    // Only the one confirmation line reaches the console.
    EXPECT_EQ(phd.console, "File result.phd written\n");
}

TEST(SpectrumFile, ChannelLinesEndWithoutAShortLineForWholeRowsOfFive)
{
    // Ten equal counts fill exactly two rows of five. The last four lines are the span line, the
    // two full rows and STOP, with no empty or short third row.
    const PhdOutput phd =
        writePhd(std::vector<int>(10, 7), 0.1f, 0.01f, 1.0f, "d", sphereSwitches());
    const std::vector<std::string> tail(phd.lines.end() - 4, phd.lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        " 10 10", "    1        7         7         7         7         7",
                        "    6        7         7         7         7         7", "STOP"}));
}

TEST(SpectrumFile, ShortNameKeepsTheHeaderColumns)
{
    // "Si" is padded to the same nine columns as a long name, so the letter after the name stays
    // at column 16.
    const PhdOutput phd = writePhd(std::vector<int>(5), 0.0f, 0.0f, 1.0f, "Si", sphereSwitches());
    EXPECT_EQ(phd.lines[5], "VELD  Si        P Simulated        FULL");
    EXPECT_EQ(phd.lines[5][16], 'P');
}

TEST(SpectrumFile, NarrowBinsOverflowTheChannelColumnOnly)
{
    // 0.5 keV bins put channels 10000 and up into the calibration, one digit too many for f(11.6).
    const PhdOutput phd = writePhd(std::vector<int>(5), 0.0f, 0.0f, 0.5f, "d", sphereSwitches());
    // With 0.5 keV bins the calibration energies stay near 1000 to 8000 keV, and the channel
    // doubles to energy/w. 3999.75 keV therefore sits on channel 8000, while 4999.75 keV needs
    // channel 10000. Only the channel field turns to asterisks; the energy and resolution fields
    // keep their values.
    EXPECT_EQ(phd.lines[13], "3999.750000  8000.000000     0.100000");
    EXPECT_EQ(phd.lines[14], "4999.750000  ***********     0.100000");
    EXPECT_EQ(phd.lines[17], "7999.750000  ***********     0.100000");
    // 5 channels of 0.5 keV span 2.5 keV, which rounds away from zero.
    EXPECT_EQ(phd.lines[32], " 5 3");
}

TEST(SpectrumFile, CommentLinesFollowTheSwitches)
{
    struct Case {
        char shape, lognormal, convex;
        std::vector<std::string> comments;
    };
    // Only lower-case 'y' adds the lognormal or convex line; 'Y' adds nothing. A blank shape gives
    // no shape line.
    const Case cases[] = {
        {'b', 'Y', 'Y', {"Spherical particles"}},
        {'b', 'y', 'n', {"Spherical particles", "Log-normal particle size distribution"}},
        {'e', 'n', 'y', {"Ellipsoidal particles", "Convex source"}},
        {' ', 'y', 'y', {"Log-normal particle size distribution", "Convex source"}},
    };
    for (const auto& c : cases) {
        Switches s;
        s.particleShape = c.shape;
        s.lognormalSizes = c.lognormal;
        s.convexSource = c.convex;
        s.distributeDecays = 'n';
        const PhdOutput phd = writePhd(std::vector<int>(5), 0.0f, 0.0f, 1.0f, "d", s);
        // The comment lines run from index 30 up to the last four lines. With five channels those
        // are #g_Spectrum, the span line, one row of five and STOP.
        const std::vector<std::string> comments(phd.lines.begin() + 30, phd.lines.end() - 4);
        EXPECT_EQ(comments, c.comments) << c.shape << c.lognormal << c.convex;
    }
}

// From the tallies, the efficiency is hits over decays left, 250/1000 = 0.25. In each case shown
// here the uncertainty is a tenth of that.
TEST(SpectrumFile, EfficiencyFromTheEstimateOrFromTheRun)
{
    RunState run;
    run.tally.detectorHits = 0;
    run.counters.decaysLeft = 1000;
    SpectrumEfficiency e = spectrumEfficiency(run);
    EXPECT_EQ(e.efficiency, 0.0f);
    EXPECT_EQ(e.uncertainty, 0.0f);
    const PhdOutput phd =
        writePhd(std::vector<int>(5), e.efficiency, e.uncertainty, 1.0f, "d", sphereSwitches());
    for (int i = 0; i < 8; ++i) {
        // Each efficiency line has an 11-wide energy field, so substr(11) leaves the efficiency
        // and uncertainty fields, 13 columns each.
        EXPECT_EQ(phd.lines[19 + static_cast<std::size_t>(i)].substr(11),
                  "     0.000000     0.000000");
    }

    run.tally.detectorHits = 250;
    e = spectrumEfficiency(run);
    EXPECT_FLOAT_EQ(e.efficiency, 0.25f);
    EXPECT_FLOAT_EQ(e.uncertainty, 0.025f);

    run.counters.decaysLeft = 0;  // nothing to divide by: no NaN in the file
    EXPECT_EQ(spectrumEfficiency(run).efficiency, 0.0f);

    // Emission into the cone only: the hits count with their cone weights.
    run.counters.decaysLeft = 1000;
    // With cone emission, the summed cone weights take the place of the hit count: 31.25/1000 =
    // 0.03125.
    run.params.emissionToCone = 'y';
    run.sums.sumConeWeight = 31.25;
    e = spectrumEfficiency(run);
    EXPECT_FLOAT_EQ(e.efficiency, 0.03125f);
    EXPECT_FLOAT_EQ(e.uncertainty, 0.003125f);

    // A nonzero solid-angle fraction and its error are returned as they are, even with the cone
    // switch still on.
    run.solidAngleFraction = 0.30726f;
    run.solidAngleFractionError = 0.12f;
    e = spectrumEfficiency(run);
    EXPECT_FLOAT_EQ(e.efficiency, 0.30726f);
    EXPECT_FLOAT_EQ(e.uncertainty, 0.12f);
}

/// What a reader of the message needs: calibration points and the channel contents.
struct PhdSpectrum {
    // Each pair holds the first two numbers of a #g_Energy line; the third is read and dropped.
    std::vector<std::pair<double, double>> calibration;  // (energy keV, channel)
    // Channel count and span, read from the line that follows #g_Spectrum.
    int channels = 0;
    long span = 0;
    std::vector<int> counts;
    // Set only when a STOP line is reached; anything after it is never read.
    bool stopped = false;
};

// Tracks the current block by the last line that starts with '#'. For #g_Spectrum it also takes
// the next line as the channel count and span, and moves k past it so that line is not read as a
// count row. In a count row the first number must equal the 1-based index of the next channel
// still to be read; the remaining numbers are appended as counts. Lines in any other block are
// skipped. If #g_Spectrum is the last line, lines.at throws.
PhdSpectrum readPhd(const std::vector<std::string>& lines)
{
    PhdSpectrum out;
    std::string block;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const std::string& line = lines[k];
        if (line == "STOP") {
            out.stopped = true;
            break;
        }
        if (line.starts_with("#")) {
            block = line;
            if (block == "#g_Spectrum") {
                std::istringstream(lines.at(++k)) >> out.channels >> out.span;
            }
            continue;
        }
        std::istringstream fields(line);
        if (block == "#g_Energy") {
            double energy = 0, channel = 0, uncertainty = 0;
            fields >> energy >> channel >> uncertainty;
            out.calibration.emplace_back(energy, channel);
        } else if (block == "#g_Spectrum") {
            int first = 0;
            fields >> first;
            EXPECT_EQ(first, static_cast<int>(out.counts.size()) + 1) << line;
            for (int count; fields >> count;) out.counts.push_back(count);
        }
    }
    return out;
}

TEST(SpectrumFile, ReadsBackThroughAnIndependentReader)
{
    // 4093 = 818*5 + 3, so the last count row is short. The largest count is 4092*7919 = 32404548,
    // below the modulus, so no value wraps and eight-digit counts are exercised.
    std::vector<int> spectrum(4093);
    for (std::size_t i = 0; i < spectrum.size(); ++i)
        spectrum[i] = static_cast<int>((i * 7919u) % 99999991u);
    const float binWidth = 2.5f;
    const PhdOutput phd = writePhd(spectrum, 0.1f, 0.01f, binWidth, "PIPS", sphereSwitches());
    const PhdSpectrum read = readPhd(phd.lines);
    EXPECT_TRUE(read.stopped);
    EXPECT_EQ(read.channels, 4093);
    EXPECT_EQ(read.span, 10233);  // 4093 * 2.5 = 10232.5, rounded away from zero
    EXPECT_EQ(read.counts, spectrum);
    ASSERT_EQ(read.calibration.size(), 8u);
    // Every calibration point lies on energy = channel * w - w / 2.
    for (const auto& [energy, channel] : read.calibration)
        EXPECT_NEAR(energy, channel * binWidth - binWidth / 2, 1e-6);
}

TEST(SpectrumFileStops, UncreatableFileNamesTheFile)
{
    // A folder two levels deep under a parent that does not exist. The stop message must carry the
    // full file path and the system's error text.
    const fs::path missing = fs::temp_directory_path() / "alphasim-no-such-folder" / "deeper";
    EXPECT_THAT(stopText([&] {
                    writeSpectrumFile(missing, std::vector<int>(5), 0.0f, 0.0f, 1.0f, "d",
                                      sphereSwitches(), noLines);
                }),
                testing::ContainsRegex(
                    "ERROR: cannot create file .*deeper/result.phd: No such file or directory"));
}

}  // namespace
