// The coincidence summary: console lines, summary file distributions, emission tables and notes.
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "common/fields.h"
#include "output/output.h"

namespace {

// getline drops each '\n', and a final newline does not add an empty last entry.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

/// Adds an alpha line with its counts to the run's library and tally.
LineTally& addAlphaLine(RunState& run, float energy, int emissions, std::vector<int> spectrum)
{
    // The library line and its tally entry are appended together, so index k refers to the same
    // line in both vectors.
    LibraryLine l;
    l.lineType = 'a';
    l.lineEnergy = energy;
    run.library.lines.push_back(l);
    // The returned reference stays valid only until the next emplace_back on run.tally.lines.
    // coincidenceRun fills main before adding further lines.
    LineTally& counts = run.tally.lines.emplace_back();
    counts.emissions = emissions;
    counts.coincidenceSpectrum = std::move(spectrum);
    return counts;
}

void addElectronLine(RunState& run, float energy, float xRayEnergy, int electronHits, int escaped,
                     int xRayHits)
{
    LibraryLine l;
    l.lineType = 'e';
    l.lineEnergy = energy;
    l.xRayEnergy = xRayEnergy;
    run.library.lines.push_back(l);
    LineTally& counts = run.tally.lines.emplace_back();
    counts.electronHits = electronHits;
    counts.escapedElectrons = escaped;
    counts.xRayHits = xRayHits;
}

/// Two alpha lines (one with coincident deposits, one without) and two electron lines.
RunState coincidenceRun()
{
    // detRadius 11.97 prints as a diameter of 23.94 mm. detectorHits 500 over decaysLeft 1000
    // scales each line's emissions by 0.5: 850 gives 425 detected alphas.
    RunState run;
    RunParameters& p = run.params;
    p.screeningModel = 2;
    p.sdd = 5.0f;
    p.sourceRadius = 10.0f;
    p.distributeDecays = 'y';
    p.particleShape = 'b';
    p.binWidth = 1.0f;
    p.printEmissionTables = 1;
    p.parallelBeam = 1;
    p.summaryFileName = padText("summary.txt", fileNameLength);
    run.detector.detRadius = 11.97f;
    run.library.nuclideName = padText("Am241", nuclideNameLength);
    run.tally.detectorHits = 500;
    run.counters.decaysLeft = 1000;

    // Counts sit only in bins 3 (4 counts) and 5 (2 counts) of the ten-bin spectrum.
    LineTally& main = addAlphaLine(run, 5485.56f, 850, {0, 0, 0, 4, 0, 2, 0, 0, 0, 0});
    main.electronHits = 100;
    main.photonHits = 20;
    main.xRayHits = 30;
    main.coincidentDecays = 120;
    // No electron hits here, so the BSC column prints "-" instead of dividing by zero.
    addElectronLine(run, 26.3f, 13.9f, 0, 0, 5);
    addAlphaLine(run, 5442.75f, 130, std::vector<int>(10));
    // 10 escaped of 40 hits gives a BSC of 10 / 40 * 100 = 25.0000.
    addElectronLine(run, 33.2f, 0.0f, 40, 10, 0);
    return run;
}

struct SummaryOutput {
    std::string console;
    std::vector<std::string> file;
};

SummaryOutput summarise(RunState& run)
{
    // The summary goes to a temporary file. It is rewound before reading so the reader starts from
    // the first character the summary wrote.
    std::FILE* file = std::tmpfile();
    run.summaryFile = file;
    SummaryOutput out;
    run.console = bufferSink(out.console);
    printCoincidenceSummary(run);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::fclose(file);
    // The file is closed here, so the pointer is cleared to leave no dangling handle in the run.
    run.summaryFile = nullptr;
    out.file = splitLines(text);
    return out;
}

/// The three numbers of a distribution line.
std::vector<float> values(const std::string& line)
{
    std::istringstream in(line);
    std::vector<float> v;
    for (float x; in >> x;) v.push_back(x);
    return v;
}

TEST(CoincidenceSummary, WholeConsoleBlock)
{
    RunState run = coincidenceRun();
    // Summed is e + g + x = 100 + 20 + 30 = 150, and 150 / 850 = 17.65%. Seen is 120 / 850 =
    // 14.12%. Both are taken over the line's emissions, not over detected alphas.
    const std::string expected =
        "Screening model  2\n"
        " \n"
        "COINCIDENCES\n"
        "  Number of each particle type in coincidence with parent alpha\n"
        "  Only those particles are counted who have interacted in the detector\n"
        "  Percentages: (coincidence hits to detector)/(a decays of the parent line)\n"
        "  Percentages: alpha particle backscattering is NOT accounted for\n"
        " \n"
        "Alpha line  5485.5601, Number of decays:       850\n"
        "     e, g, x:       100       20       30\n"
        "     Summed       150 ( 17.65%)\n"
        "     Seen         120 ( 14.12%)\n"
        "---------------------------------------------------\n"
        "Alpha line  5442.7500, Number of decays:       130\n"
        "     e, g, x:         0        0        0\n"
        "     Summed         0 (  0.00%)\n"
        "     Seen           0 (  0.00%)\n"
        "---------------------------------------------------\n"
        " \n"
        "Electrons:\n"
        " Energy       Number    BSC\n"
        "   26.3000         0    -\n"
        "   33.2000        40    25.0000\n"
        " \n"
        "X-rays:\n"
        " e Energy    x Energy    Number\n"
        "   26.3000    13.9000         5\n"
        "   33.2000     0.0000         0\n"
        " \n"
        " Parallel beam (theta = 90 deg)\n"
        " \n"
        "File summary.txt written\n"
        " \n";
    EXPECT_EQ(summarise(run).console, expected);
}

TEST(CoincidenceSummary, SummaryFileHeaderAndDistribution)
{
    RunState run = coincidenceRun();
    const std::vector<std::string> file = summarise(run).file;
    // Six header lines followed by four distribution lines, from bin 2 to bin 5.
    ASSERT_EQ(file.size(), 10u);
    EXPECT_EQ(file[0], " %Nuclide Am241     ");
    EXPECT_EQ(file[1], " %Detector diameter 23.94 mm");
    EXPECT_EQ(file[2], " %SDD 5 mm");
    EXPECT_EQ(file[3], " %Source radius 10 mm");
    EXPECT_EQ(file[4], " %");
    EXPECT_EQ(file[5], " %Elib             Ehigh         RelHt");
    // Bins 3 and 5 are counted: the lines run from bin 2 to bin 5, per detected alpha of the
    // line (850 emissions * 500 hits / 1000 decays = 425).
    const float expected[4][3] = {
        {5485.56f, 3, 0}, {5485.56f, 4, 4 / 425.0f}, {5485.56f, 5, 0}, {5485.56f, 6, 2 / 425.0f}};
    for (std::size_t k = 0; k < 4; ++k) {
        const std::vector<float> v = values(file[6 + k]);
        ASSERT_EQ(v.size(), 3u) << file[6 + k];
        // The second column is (bin + 1) * binWidth: bin 3 at width 1 gives 4.
        for (std::size_t j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(v[j], expected[k][j]) << file[6 + k];
    }
}

TEST(CoincidenceSummary, DistributionEdgesAndEllipsoidDecays)
{
    struct Case {
        const char* name;
        std::vector<int> spectrum;
        char shape;
        std::vector<std::vector<float>> lines;
    };
    const Case cases[] = {
        // The first counted bin is bin 0: the first line is bin 0, energy w.
        {"bin 0",
         {3, 0, 1, 0},
         'b',
         {{5485.56f, 2, 3 / 425.0f}, {5485.56f, 4, 0}, {5485.56f, 6, 1 / 425.0f}}},
        // Only the last bin counted: no bin before it is written.
        {"last bin", {0, 0, 0, 5}, 'b', {{5485.56f, 8, 5 / 425.0f}}},
        // Ellipsoids divide by their own decay count: 850 * 500 / 2000 = 212.5.
        {"ellipsoid", {0, 4, 0}, 'e', {{5485.56f, 2, 0}, {5485.56f, 4, 4 / 212.5f}}},
    };
    for (const auto& c : cases) {
        RunState run = coincidenceRun();
        // A width of 2 doubles the energy column: bin 3 gives (3 + 1) * 2 = 8.
        run.params.binWidth = 2.0f;
        run.params.particleShape = c.shape;
        // The ellipsoid decay count only changes the divisor when the shape is 'e'. Other shapes
        // divide by decaysLeft.
        run.tally.ellipsoidDecays = 2000;
        run.tally.lines[0].coincidenceSpectrum = c.spectrum;
        const std::vector<std::string> file = summarise(run).file;
        ASSERT_EQ(file.size(), 6 + c.lines.size()) << c.name;
        for (std::size_t k = 0; k < c.lines.size(); ++k) {
            const std::vector<float> v = values(file[6 + k]);
            ASSERT_EQ(v.size(), 3u) << c.name;
            for (std::size_t j = 0; j < 3; ++j)
                EXPECT_FLOAT_EQ(v[j], c.lines[k][j]) << c.name << " line " << k;
        }
    }
}

TEST(CoincidenceSummary, NoEmissionsOrNoHitsWriteNoDistributionAndNoNaN)
{
    RunState run = coincidenceRun();
    // No emissions on the first alpha line: the percentages print as 0.00% and no distribution
    // line is written, leaving only the six header lines.
    run.tally.lines[0].emissions = 0;
    SummaryOutput out = summarise(run);
    EXPECT_EQ(out.file.size(), 6u);
    EXPECT_NE(
        out.console.find("     Summed       150 (  0.00%)\n     Seen         120 (  0.00%)\n"),
        std::string::npos);

    run = coincidenceRun();
    // No detector hits makes the detected-alpha divisor 0. The output must show neither NaN nor a
    // field overflowed into asterisks.
    run.tally.detectorHits = 0;
    out = summarise(run);
    EXPECT_EQ(out.file.size(), 6u);
    EXPECT_EQ(out.console.find("NaN"), std::string::npos);
    EXPECT_EQ(out.console.find("*"), std::string::npos);
}

TEST(CoincidenceSummary, SingleParticleRunAndQuietOptions)
{
    RunState run = coincidenceRun();
    run.params.distributeDecays = 'n';
    run.params.printEmissionTables = 0;
    run.params.parallelBeam = 0;
    run.params.deadLayerLinear = 1;
    const SummaryOutput out = summarise(run);
    // With decays not distributed over the source, the source-radius header line is written as a
    // bare " %".
    EXPECT_EQ(out.file[3], " %");
    EXPECT_EQ(out.console.find("Electrons:"), std::string::npos);
    EXPECT_EQ(out.console.find("Parallel beam"), std::string::npos);
    EXPECT_TRUE(
        out.console.ends_with("---------------------------------------------------\n"
                              " \n"
                              " Linear deposition model in the dead layer (electrons only)\n"
                              " \n"
                              "File summary.txt written\n"
                              " \n"));
}

TEST(CoincidenceSummary, FullTrackingClosesTrackingFile)
{
    RunState run = coincidenceRun();
    run.params.fullTracking = 1;
    run.trackingFile = std::tmpfile();
    ASSERT_NE(run.trackingFile, nullptr);
    const SummaryOutput out = summarise(run);
    EXPECT_NE(out.console.find(" Parallel beam (theta = 90 deg)\n"
                               " Full particle path tracking to file tracking.dat\n"
                               " \n"),
              std::string::npos);
    // Printing the summary with full tracking closes the tracking file and clears the pointer, so
    // the run holds no stale handle.
    EXPECT_EQ(run.trackingFile, nullptr);
}

}  // namespace
