// The run report: every section's lines and conditions, the late answers, the closing sections.
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "common/fields.h"
#include "output/output.h"

#include "support/materials.h"
#include "support/run_program.h"
#include "support/stops.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Exact whole-line match.
bool hasLine(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Prefix match, for lines whose tail is not fixed.
bool hasLineStarting(const std::vector<std::string>& lines, const std::string& start)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.starts_with(start); });
}

// elementCount is set from the vector so the two stay equal.
Material material(float density, float zeff, float thickness, std::vector<Element> elements)
{
    Material m;
    m.density = density;
    m.zeff = zeff;
    m.thickness = thickness;
    m.elementCount = static_cast<int>(elements.size());
    m.elements = std::move(elements);
    return m;
}

/// A single sphere on a thin source, one absorbing layer, 1000 decays of which 250 hit.
RunState sphereRun()
{
    // The slopes are given as reciprocals and print as 15, 40 and 200. Element parameter 8 prints
    // as the detector density.
    RunState run;
    DetectorParameters& det = run.detector;
    det.detectorName = padText("PIPS A450", fileNameLength);
    det.detRadius = 11.97f;
    det.detThick = 300.0f;
    det.detZ = 14;
    det.detA = 28;
    det.detectorElementParameters[8] = 2.33f;
    det.totalFraction = 0.2f;
    det.slowFraction = 0.1f;
    det.slowestFraction = 0.01f;
    det.lambda1 = 1.0f / 15.0f;
    det.lambda2 = 1.0f / 40.0f;
    det.lambda3 = 1.0f / 200.0f;
    det.detDeadLayer = 0.05f;
    det.detFwhm = 12.0f;
    run.photo.tabulated = true;

    RunParameters& p = run.params;
    p.sdd = 5.0f;
    p.particleShape = 'b';
    p.particleRadius = 0.5f;
    p.particleX = 1.0f;
    p.particleY = -2.0f;
    p.lognormalSizes = 'n';
    p.distributeDecays = 'n';
    p.expDepth = 'n';
    p.convexSource = 'n';
    p.emissionToCone = 'n';
    p.layerCount = 1;
    p.integrationStep = 0.1f;
    p.straggling = 1.0f;
    p.alphaTracking = 1;
    p.coincidences = 'n';
    p.backingPlate = 'n';
    p.binWidth = 1.0f;
    p.nuclideName = padText("Am241", nuclideNameLength);
    p.summaryFileName = padText("summary.txt", fileNameLength);
    run.switches.particleShape = 'b';
    run.switches.distributeDecays = 'n';

    run.materials.particle = material(11.0f, 80.0f, 0.0f, {element(92, 238, 1.0f)});
    run.materials.source =
        material(2.0f, 10.0f, 0.0f, {element(8, 16, 0.5f), element(14, 28, 0.5f)});
    run.materials.layers = {
        material(0.0012f, 7.3f, 5000.0f, {element(7, 14, 0.8f), element(8, 16, 0.2f)})};

    run.counters.decaysThisCall = 1000;
    run.counters.decaysLeft = 1000;
    run.tally.detectorHits = 250;
    run.tally.totallyAbsorbed = 3;
    run.tally.backscatterCount = 2;
    // With 1000 decays and 250 hits, the first three sums are divided by decays and the fourth and
    // fifth by hits: 10/1000 = 0.010, 500/1000 = 0.500, 125/250 = 0.500 and 50/250 = 0.200.
    run.sums = {10.0f, -20.0f, 500.0f, 125.0f, 50.0f};
    // Ten channels, the first count in channel 4, 1-based.
    run.tally.energysp = {0, 0, 0, 5, 7, 0, 0, 0, 0, 0};
    return run;
}

/// Prints the report with `answers` as the rest of the deck; files go to `folder`.
std::string report(RunState& run, const std::string& answers, const fs::path& folder = {})
{
    // The deck and console are pointed at fresh local buffers on each call, so the same RunState
    // can be reported again. The answers are read as the report reaches them.
    std::istringstream deck(answers);
    run.deck.in = &deck;
    std::string lines;
    run.console = bufferSink(lines);
    printRunReport(run, folder);
    return lines;
}

TEST(RunReport, SingleSphereWholeReport)
{
    RunState run = sphereRun();
    // The first answer "y" asks for the channel listing and the second "n" skips the result files.
    // The hits error is sqrt(250 - 250^2/1000) = sqrt(187.5) = 13.69.
    const std::string expected =
        " \n"
        "Detector name: " +
        padText("PIPS A450", 200) +
        "\n"
        "Detector radius and distance (mm):  11.97  5.00\n"
        "Detector thickness (microm):   300.000\n"
        "Detector Z, A:  14  28\n"
        "Detector density:  2.330\n"
        "Shape parameters:\n"
        "Total fraction, area ratios:   0.200  0.100  0.010\n"
        "Fast, middle and slowest slope:   15.00   40.00  200.00\n"
        "Dead layer thickness (microm):     0.05\n"
        "Using tabulated photoelectric data\n"
        " \n"
        "Number of decays per particle:    1000\n"
        "Particle position (x,y): (  1.00 -2.00)\n"
        "Particle radius (microm), active part:   0.500\n"
        "Particle dens:  11.0000, Zeff:  80.00\n"
        "    Z, A, fraction: 92 238  1.0000\n"
        " \n"
        "Source dens:   2.0000, thickness:     0.0000, Zeff:  10.00\n"
        "    Z, A, fraction:  8  16  0.5000\n"
        "    Z, A, fraction: 14  28  0.5000\n"
        " \n"
        "Absorbing layers (1):\n"
        " 1, dens:   0.0012, Zeff:   7.30, thickness:  5000.0000, th.fluct:   0.0000\n"
        "    Z, A, fraction:  7  14  0.8000\n"
        "    Z, A, fraction:  8  16  0.2000\n"
        " \n"
        "Integration step (microm):  0.100 (for densities below 0.01 g/cm3  0.100 mm)\n"
        " \n"
        "Fraction of solid angle, hits (incl absorbed), hits error: 0.25000      250     13.69\n"
        " \n"
        "Alpha backscattering:      2\n"
        "Average dist travelled inside the particle (microm)   0.200\n"
        "<x>, <y>, <z>, <r> =   0.010 -0.020  0.500  0.500\n"
        "Totally absorbed:        3\n"
        " \n"
        "Gaussian convolution with FWHM  12.00 keV\n"
        "Gaussian energy loss straggling included\n"
        // L1: the first counted channel is 4, so the listing starts at channel 1.
        "    0.0010    0.0015       0\n"
        "    0.0020    0.0025       0\n"
        "    0.0030    0.0035       0\n"
        "    0.0040    0.0045       5\n"
        "    0.0050    0.0055       7\n"
        "    0.0060    0.0065       0\n"
        "    0.0070    0.0075       0\n"
        "    0.0080    0.0085       0\n"
        "    0.0090    0.0095       0\n"
        "    0.0100    0.0105       0\n"
        " \n";
    EXPECT_EQ(report(run, "y\nn\n"), expected);
}

TEST(RunReport, RangeTablesAreSaidRightAfterTheIntegrationStep)
{
    RunState run = sphereRun();
    run.options.rangeTables = true;
    // With range tables on, their line follows the step line directly and comes before its blank
    // spacer.
    const std::vector<std::string> lines = splitLines(report(run, "n\nn\n"));
    const auto step =
        std::find(lines.begin(), lines.end(),
                  "Integration step (microm):  0.100 (for densities below 0.01 g/cm3  0.100 mm)");
    ASSERT_TRUE(lines.end() - step > 2);
    EXPECT_EQ(step[1], "Energy loss from range tables (CSDA): the integration step is not used");
    EXPECT_EQ(step[2], " ");
    // A fresh run has range tables off, and then the line is absent.
    EXPECT_FALSE(hasLineStarting(splitLines(report(run = sphereRun(), "n\nn\n")),
                                 "Energy loss from range tables"));
}

TEST(RunReport, ListingStartsFourChannelsBeforeTheFirstCount)
{
    struct Case {
        std::vector<int> spectrum;
        std::string firstLine;
        std::size_t lines;
    };
    // The listing starts four channels before the first nonzero channel, but not below 1, and
    // always runs to the last channel. With no counts it starts at N - 3: for ten channels that is
    // 7, giving four lines. For two channels it starts at 1.
    const Case cases[] = {
        {{0, 0, 9, 0, 0, 0, 0, 0, 0, 0},
         "    0.0010    0.0015       0",
         10},                                                                 // channel 3 -> from 1
        {{0, 0, 0, 0, 0, 0, 0, 0, 9, 0}, "    0.0050    0.0055       0", 6},  // channel 9 -> from 5
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "    0.0070    0.0075       0", 4},  // none -> N - 3
        {{0, 0}, "    0.0010    0.0015       0", 2},  // none, N < 4 -> from 1
    };
    for (const auto& c : cases) {
        RunState run = sphereRun();
        run.tally.energysp = c.spectrum;
        std::vector<std::string> lines = splitLines(report(run, "Y\nn\n"));
        const auto start =
            std::find(lines.begin(), lines.end(), "Gaussian energy loss straggling included") + 1;
        // The listing runs from after the straggling line up to the closing blank line.
        const std::vector<std::string> listing(start, lines.end() - 1);
        ASSERT_EQ(listing.size(), c.lines) << c.firstLine;
        EXPECT_EQ(listing.front(), c.firstLine);
    }
}

TEST(RunReport, NothingReachedTheDetectorPrintsZerosNotNaN)
{
    RunState run = sphereRun();
    run.tally.detectorHits = 0;
    run.counters.decaysLeft = 0;
    // Zero hits, zero decays and zero sums: every ratio must print as zero.
    run.sums = {};
    const std::vector<std::string> lines = splitLines(report(run, "n\nn\n"));
    EXPECT_TRUE(hasLine(
        lines,
        "Fraction of solid angle, hits (incl absorbed), hits error: 0.00000        0      0.00"));
    EXPECT_TRUE(hasLine(lines, "Average dist travelled inside the particle (microm)   0.000"));
    EXPECT_TRUE(hasLine(lines, "<x>, <y>, <z>, <r> =   0.000  0.000  0.000  0.000"));

    run.params.particleShape = 'e';
    run.tally.ellipsoidDecays = 0;
    // The ellipsoid form of the line prints the hits and the error as integers in 11-wide fields.
    const std::vector<std::string> ellipsoid = splitLines(report(run, "n\nn\n"));
    EXPECT_TRUE(hasLine(ellipsoid, "Fraction of solid angle, hits (incl absorbed), hits error: "
                                   "0.00000          0          0"));
}

TEST(RunReport, EveryHitGivesAZeroSpreadNotAsterisks)
{
    RunState run = sphereRun();
    // In single precision 11587 - 11587^2/11587 comes out a hair below zero.
    run.tally.detectorHits = 11587;
    run.counters.decaysLeft = 11587;
    const std::vector<std::string> lines = splitLines(report(run, "n\nn\n"));
    EXPECT_TRUE(hasLine(
        lines,
        "Fraction of solid angle, hits (incl absorbed), hits error: 1.00000    11587      0.00"));
}

TEST(RunReport, EllipsoidUsesItsOwnDecayCount)
{
    RunState run = sphereRun();
    // Semi-axes print doubled, as diameters: 0.5, 0.25 and 1.5 become 1.000, 0.500 and 3.000.
    run.params.particleShape = 'e';
    run.params.semiAxisA = 0.5f;
    run.params.semiAxisB = 0.25f;
    run.params.semiAxisC = 1.5f;
    run.tally.detectorHits = 30;
    run.tally.ellipsoidDecays = 120;
    // The means divide by the ellipsoid decay count, 120, not by decays left: 12/120 = 0.100 and
    // 24/120 = 0.200. The fourth sum divides by hits, 3/30 = 0.100. The fraction is 30/120 = 0.25.
    run.sums = {12.0f, 6.0f, 24.0f, 3.0f, 0.0f};
    const std::vector<std::string> lines = splitLines(report(run, "n\nn\n"));
    EXPECT_TRUE(
        hasLine(lines, "Particle semidiam. (microm), active part:   1.000   0.500   3.000"));
    EXPECT_FALSE(hasLineStarting(lines, "Particle radius"));
    // S_E = sqrt(30 - 900/120) = 4.74, written as the nearest integer.
    EXPECT_TRUE(hasLine(lines, "Fraction of solid angle, hits (incl absorbed), hits error: 0.25000 "
                               "        30          5"));
    EXPECT_TRUE(hasLine(lines, "<x>, <y>, <z>, <r> =   0.100  0.050  0.200  0.100"));
}

TEST(RunReport, EmissionToConeReplacesTheFractionLine)
{
    RunState run = sphereRun();
    run.params.emissionToCone = 'y';
    // With tracking, FWHM and straggling all zero, none of the backscatter or Gaussian lines
    // appear.
    run.params.alphaTracking = 0;
    run.detector.detFwhm = 0.0f;
    run.params.straggling = 0.0f;
    const std::vector<std::string> lines = splitLines(report(run, "n\nn\n"));
    EXPECT_TRUE(hasLine(lines, "Hits to detector (incl absorbed):      250"));
    EXPECT_TRUE(hasLine(lines, "--> Alpha particle emission to source-detector cone"));
    EXPECT_FALSE(hasLineStarting(lines, "Fraction of solid angle"));
    EXPECT_FALSE(hasLineStarting(lines, "Alpha backscattering"));
    EXPECT_FALSE(hasLineStarting(lines, "Gaussian"));
}

TEST(RunReport, DetectorVariantsAndManyLayers)
{
    RunState run = sphereRun();
    run.detector.detDeadLayer = 0.0f;
    run.photo.tabulated = false;
    run.params.layerCount = 10;
    // Ten layers overflow the one-column count in the heading, which prints '*'. The tenth layer's
    // index fills the two columns that " 1" takes in the single-layer report.
    run.materials.layers.assign(10, run.materials.layers.front());
    const std::vector<std::string> lines = splitLines(report(run, "n\nn\n"));
    EXPECT_FALSE(hasLineStarting(lines, "Dead layer"));
    EXPECT_TRUE(hasLine(lines, "Using analytical photoelectric model"));
    EXPECT_TRUE(hasLine(lines, "Absorbing layers (*):"));
    EXPECT_TRUE(hasLineStarting(lines, "10, dens:   0.0012"));

    // The layer lines follow layerCount, not the size of the layers vector, which still holds ten
    // entries.
    run.params.layerCount = 0;
    const std::vector<std::string> none = splitLines(report(run, "n\nn\n"));
    EXPECT_FALSE(hasLineStarting(none, "Absorbing layers"));
    const auto step = std::find_if(none.begin(), none.end(), [](const std::string& l) {
        return l.starts_with("Integration");
    });
    ASSERT_NE(step, none.end());
    // A source of no thickness and no layers: nothing separates the source from the step line.
    EXPECT_EQ(*(step - 1), "    Z, A, fraction: 14  28  0.5000");
}

TEST(RunReport, DistributedLognormalSpheres)
{
    RunState run = sphereRun();
    run.params.distributeDecays = 'y';
    run.params.lognormalSizes = 'y';
    run.params.meanDiameter = 2.0f;
    run.params.gstd = 2.0f;
    run.params.cutoffRadius = 5.0f;
    run.params.sourceRadius = 12.5f;
    // The standard deviation printed is this stored value, 1.5336 shown as 1.53. The cutoff line
    // prints twice cutoffRadius, 10.00.
    run.source.stdDiameter = 1.5336f;  // 2 * sqrt(exp(ln(2)^2) - 1)
    // Printed as the total-decays line in place of the per-particle decay count.
    run.totalDecaysAsRead = 250000;
    const std::string out = report(run, "n\nn\n");
    // mode 2 exp(-1.5 ln(2)^2) = 0.973, median 2 exp(-0.5 ln(2)^2) = 1.572
    const std::string block = "Total number of decays:    250000\n"
                              " \n"
                              "Lognormal distribution:\n"
                              "Mean of d and GSTD:   2.00   2.00\n"
                              "Mode of d and (arithmetic) STD:   0.97   1.53\n"
                              "Median of d:   1.57\n"
                              "Cutoff diameter:  10.00 microm\n"
                              " \n"
                              "Source radius (mm):  12.500\n"
                              " \n"
                              "Source dens:";
    EXPECT_NE(
        out.find("Particle dens:  11.0000, Zeff:  80.00\n    Z, A, fraction: 92 238  1.0000\n" +
                 block),
        std::string::npos)
        << out;
    const std::vector<std::string> lines = splitLines(out);
    EXPECT_FALSE(hasLineStarting(lines, "Number of decays per particle"));
    EXPECT_FALSE(hasLineStarting(lines, "Particle radius"));
    EXPECT_FALSE(hasLineStarting(lines, "Particle position"));
}

TEST(RunReport, UpperCaseLognormalAnswerKeepsTheSingleSizeLines)
{
    RunState run = sphereRun();
    // Upper-case answers still give the total-decays line, but not the lognormal block, and the
    // single-particle lines stay.
    run.params.distributeDecays = 'Y';
    run.params.lognormalSizes = 'Y';
    const std::vector<std::string> lines = splitLines(report(run, "n\nn\n"));
    EXPECT_TRUE(hasLineStarting(lines, "Number of decays per particle"));
    EXPECT_TRUE(hasLineStarting(lines, "Particle radius (microm), active part"));
    EXPECT_FALSE(hasLine(lines, "Lognormal distribution:"));
    EXPECT_TRUE(hasLineStarting(lines, "Total number of decays:"));
}

TEST(RunReport, MeanDepthOnlyWithAPositionTable)
{
    RunState run = sphereRun();
    // A nonzero source thickness adds a blank line after the source elements. With no position
    // table it is the only addition.
    run.materials.source.thickness = 4.0f;
    // A single particle has no position table: no mean depth line, but the empty line stays.
    std::string out = report(run, "n\nn\n");
    EXPECT_EQ(out.find("Mean depth"), std::string::npos);
    EXPECT_NE(out.find("    Z, A, fraction: 14  28  0.5000\n \n \nAbsorbing layers"),
              std::string::npos)
        << out;

    run.params.distributeDecays = 'y';
    run.source.coordsCreated = true;
    // The mean depth averages z over the first decaysLeft rows: (1 + 2 + 4.5)/3 = 2.500.
    run.source.coords = {{0, 0, 1.0f}, {0, 0, 2.0f}, {0, 0, 4.5f}, {0, 0, 100.0f}};
    run.counters.decaysLeft = 3;  // rows beyond the decays left do not count
    out = report(run, "n\nn\n");
    EXPECT_NE(
        out.find("    Z, A, fraction: 14  28  0.5000\nMean depth inside the source:  2.500\n \n"),
        std::string::npos)
        << out;

    // With no decays left the mean prints as 0.000.
    run.counters.decaysLeft = 0;
    EXPECT_NE(report(run, "n\nn\n").find("Mean depth inside the source:  0.000\n"),
              std::string::npos);
}

TEST(RunReport, ExponentialAndConvexSources)
{
    RunState run = sphereRun();
    run.materials.source.thickness = 4.0f;
    run.materials.source.thicknessFluctuation = 0.25f;
    // With the exponential depth on, its line and the particles-left count appear, and the convex
    // line does not, although convexSource is 'y'.
    run.params.expDepth = 'y';
    run.params.expFraction = 0.75f;
    run.params.expHalfDepth = 1.5f;
    run.params.convexSource = 'y';
    run.counters.decaysLeft = 812;
    std::vector<std::string> lines = splitLines(report(run, "n\nn\n"));
    EXPECT_TRUE(hasLine(
        lines, "Exponential distribution, fraction =   0.75, half-thickness =   1.50 microm"));
    EXPECT_TRUE(hasLine(lines, "Number of particles left in the source:      812"));
    EXPECT_FALSE(hasLineStarting(lines, "Convex source"));

    run.params.expDepth = 'n';
    run.params.sourceRadius = 10.0f;
    run.params.convexCentralThickness = 2.0f;
    run.params.convexSideThickness = 6.0f;
    lines = splitLines(report(run, "n\nn\n"));
    // V = 100 pi 2 0.001 + 4 100 (pi/2) 0.001 = 1.2566 mm3; mass = 2 V.
    EXPECT_TRUE(
        hasLine(lines, "Convex source, central thickness =   2.000, side thickness =   6.000"));
    EXPECT_TRUE(hasLine(lines, "Source volume =   1.257 cubic mm, mass =   2.513 mg"));
    // Thickness fluctuation is printed as an absolute value in microns.
    EXPECT_TRUE(hasLine(lines, "Thickness fluctuations (absolute):   0.250 microm"));
    EXPECT_FALSE(hasLineStarting(lines, "Number of particles left"));
}

TEST(RunReport, LateAnswerWritesTheResultFilesInOrder)
{
    const fs::path folder = makeScratchFolder("report");
    RunState run = sphereRun();
    run.params.distributeDecays = 'y';
    run.source.coordsCreated = true;
    run.source.coords = {{1.0f, 2.0f, 3.0f}};
    run.counters.decaysLeft = 1;
    run.tally.detectorHits = 1;
    // The second answer "Y" writes the files. The order is result.phd, results.dat and then
    // position.dat, each confirmed on the console before the closing blank line.
    std::string out = report(run, "n\nY\n", folder);
    EXPECT_TRUE(out.ends_with("Gaussian energy loss straggling included\n"
                              "File result.phd written\n"
                              "File results.dat written\n"
                              "File position.dat written\n"
                              " \n"));
    // Row (1, 2, 3): sqrt(1 + 4) = 2.2361 lies between y and z.
    EXPECT_EQ(readFile(folder / "position.dat"), "   1.0000   2.0000   2.2361   3.0000\n");
    // The efficiency line carries hits over decays left: 1/1.
    EXPECT_NE(readFile(folder / "result.phd").find("1000.000000     1.000000     0.100000\n"),
              std::string::npos);
    fs::remove_all(folder);

    // A single particle never writes position.dat.
    const fs::path single = makeScratchFolder("report-single");
    run.params.distributeDecays = 'n';
    out = report(run, "n\ny\n", single);
    EXPECT_TRUE(out.ends_with("File result.phd written\nFile results.dat written\n \n"));
    EXPECT_FALSE(fs::exists(single / "position.dat"));
    EXPECT_TRUE(fs::exists(single / "results.dat"));
    fs::remove_all(single);
}

TEST(RunReport, CoincidenceBlockOnlyForARealNuclideWithLowerCaseAnswer)
{
    struct Case {
        char coincidences;
        const char* nuclide;
        bool printed;
    };
    // The block needs lower-case 'y' and a nuclide other than "dummy". When it prints, the summary
    // file named in the parameters is written at the very end.
    const Case cases[] = {
        {'y', "Am241", true}, {'Y', "Am241", false}, {'y', "dummy", false}, {'n', "Am241", false}};
    for (const auto& c : cases) {
        RunState run = sphereRun();
        run.params.coincidences = c.coincidences;
        run.params.nuclideName = padText(c.nuclide, nuclideNameLength);
        // The library name is set to match the parameters, so only the case answer and the dummy
        // name decide.
        run.library.nuclideName = run.params.nuclideName;
        const std::string out = report(run, "n\nn\n");
        EXPECT_EQ(out.find("COINCIDENCES") != std::string::npos, c.printed)
            << c.coincidences << c.nuclide;
        EXPECT_EQ(out.ends_with(" \nFile summary.txt written\n \n"), c.printed);
    }
}

TEST(RunReportStops, DeckEndingBeforeTheLateAnswersStops)
{
    RunState run = sphereRun();
    // A deck holding only the first answer stops at the second read, and the stop message names
    // record L2.
    EXPECT_THAT(stopText([&] { report(run, "n\n"); }),
                testing::ContainsRegex("input deck ended before record L2"));
}

// Captures only the closing sections, with no deck, because printClosingSections reads no answers
// here.
std::string closing(RunState& run)
{
    std::string lines;
    run.console = bufferSink(lines);
    printClosingSections(run);
    return lines;
}

TEST(ClosingSections, BackingPlateLines)
{
    RunState run = sphereRun();
    run.params.backingPlate = 'y';
    run.materials.backing = material(7.874f, 26.0f, 1500.0f, {element(26, 56, 1.0f)});
    // 1500 microns prints as 1.5000 mm.
    const std::string expected = "Source backing plate included\n"
                                 "Backing Z, A: 26,  56\n"
                                 "Backing thickness:  1.5000 mm\n"
                                 "Backing density:  7.8740, Zeff:  26.00\n";
    // The backing lines need lower-case 'y' and either alpha tracking on or coincidences 'y'.
    // Upper-case 'Y' prints nothing.
    EXPECT_EQ(closing(run), expected);  // alphaTracking is 1
    run.params.alphaTracking = 0;
    EXPECT_EQ(closing(run), "");
    run.params.coincidences = 'y';
    EXPECT_EQ(closing(run), expected);
    run.params.backingPlate = 'Y';
    EXPECT_EQ(closing(run), "");
}

TEST(ClosingSections, AngularSlotsNormalisedToTheirLargestCount)
{
    RunState run = sphereRun();
    run.params.printAngleSlots = 1;
    // Backing counts 1 to 20, so the largest is 20 and slot k prints k/20. For example slot 10
    // gives 0.5, at acos(0.5) = 60 degrees.
    for (int k = 0; k < 20; ++k) run.tally.angleSlotsBacking[static_cast<std::size_t>(k)] = k + 1;
    const std::vector<std::string> lines = splitLines(closing(run));
    // One header line and one line per slot.
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[0], " Slot            Backing        Source");
    EXPECT_EQ(lines[20], " 0 1 0");  // slot 20: acos(1) = 0; the source column has no counts
    for (int k = 1; k <= 20; ++k) {
        std::istringstream values(lines[static_cast<std::size_t>(k)]);
        double angle = -1, backing = -1, source = -1;
        values >> angle >> backing >> source;
        // Each angle is acos(k/20) converted to degrees.
        EXPECT_NEAR(angle, std::acos(k / 20.0) * 180.0 / 3.14159265358979, 1e-3) << k;
        EXPECT_NEAR(backing, k / 20.0, 1e-6) << k;
        // A column with no counts prints zeros, not the result of dividing by a zero maximum.
        EXPECT_EQ(source, 0.0) << k;
    }
}

}  // namespace
