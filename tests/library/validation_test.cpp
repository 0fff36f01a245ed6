// validation_test.cpp: the post-processing of the loaded library and the decay-scheme checks.
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "common/fields.h"
#include "library/library_test_support.h"
#include "library/nuclide_library.h"
#include "transport/source.h"

namespace {

// Builds one decay-scheme line. The X-ray, Auger and fluorescence fields default to 0, which the
// cases below show matters only for 'e' lines: a gamma line with zero or negative values there
// still passes.
LibraryLine makeLine(int initial, int final, char type, float energy, float yield,
                     float xRay = 0.0f, float auger = 0.0f, float fluor = 0.0f)
{
    LibraryLine line;
    line.initialState = initial;
    line.finalState = final;
    line.lineType = type;
    line.lineEnergy = energy;
    line.lineYield = yield;
    line.xRayEnergy = xRay;
    line.augerEnergy = auger;
    line.fluorYield = fluor;
    return line;
}

// numberOfLines is set from the vector's size, so the count always matches. Cases that need a
// mismatch go through withCount afterwards.
NuclideLibrary makeLibrary(std::vector<LibraryLine> lines, const char* name = "Test-1")
{
    NuclideLibrary library;
    // The name is padded to 10 characters, which is why the summary prints "Test-1    " with
    // trailing blanks.
    library.nuclideName = padText(name, 10);
    library.numberOfLines = static_cast<int>(lines.size());
    library.lines = std::move(lines);
    return library;
}

// The alphaEnergy of 5300 keV is the deck value. The dummy-library test expects it to be copied
// into the dummy line, and the empty-library test expects post-processing to overwrite it.
RunParameters makeParams(const char* name, char coincidences, float binWidth = 0.5f)
{
    RunParameters params;
    params.nuclideName = padText(name, 10);
    params.coincidences = coincidences;
    params.binWidth = binWidth;
    params.alphaEnergy = 5300.0f;
    return params;
}

/// What a check wrote to its console, and the text it stopped with ("(no stop)").
struct Outcome {
    // The console text the check wrote, with each line ending in '\n'.
    std::string lines;
    std::string stop;
};

// The library and parameters are taken by reference and changed in place, so tests read the
// normalised yields, alphaEnergy and coincidenceBins afterwards.
Outcome postProcessed(NuclideLibrary& library, RunParameters& params)
{
    Outcome outcome;
    outcome.stop =
        stopText([&] { postProcessLibrary(library, params, bufferSink(outcome.lines)); });
    return outcome;
}

// Validation takes a const library: it only reports through the sink and stops, and changes
// nothing.
Outcome validated(const NuclideLibrary& library)
{
    Outcome outcome;
    outcome.stop = stopText([&] { validateLibrary(library, bufferSink(outcome.lines)); });
    return outcome;
}

TEST(PostProcessLibrary, NormalisesTheAlphaLinesAndPrintsTheSummary)
{
    // Two alpha lines, an upper-case "A" line and a gamma line; no validation with "n", so the
    // undefined type is accepted.
    NuclideLibrary library = makeLibrary({
        makeLine(-1, 1, 'a', 5000.0f, 0.3f),
        makeLine(-1, 2, 'a', 4900.0f, 0.1f),
        makeLine(-1, 1, 'A', 6000.0f, 0.5f),
        makeLine(2, 1, 'g', 100.0f, 1.0f),
    });
    // With 'n' no validation runs, so the 'A' line survives; under validation it would stop with
    // IERR 133, as in the upper-case case below.
    RunParameters params = makeParams("Test-1", 'n');
    const Outcome outcome = postProcessed(library, params);
    EXPECT_EQ(outcome.stop, "(no stop)");
    EXPECT_EQ(outcome.lines, "Nuclide: Test-1    \n"
                             "Number of library lines:  4\n"
                             "Alpha line found at 5000.0000, yield 0.3000\n"
                             "Alpha line found at 4900.0000, yield 0.1000\n");
    // Only the two 'a' lines are normalised among themselves: 0.3 and 0.1 sum to 0.4, giving 0.3 /
    // 0.4 = 0.75 and 0.1 / 0.4 = 0.25.
    EXPECT_FLOAT_EQ(library.lines[0].lineYield, 0.75f);
    EXPECT_FLOAT_EQ(library.lines[1].lineYield, 0.25f);
    EXPECT_FLOAT_EQ(library.lines[2].lineYield, 0.5f);  // "A" is not an alpha line here
    EXPECT_FLOAT_EQ(library.lines[3].lineYield, 1.0f);
    EXPECT_FLOAT_EQ(params.alphaEnergy, 5000.0f);  // highest "a" line, not the "A" line

    // Bins 0 to 2 * trunc(100 keV / 0.5 keV + 1), from the gamma line alone; only the alpha
    // lines ("a", not "A") get a histogram of them.
    EXPECT_EQ(library.coincidenceBins, 403);
    Tally tally;
    // One tally entry per library line, in the same order. Only the 'a' lines get a coincidence
    // spectrum, filled with coincidenceBins zeros.
    createLineTallies(library, tally);
    ASSERT_EQ(tally.lines.size(), library.lines.size());
    EXPECT_EQ(tally.lines[0].coincidenceSpectrum, std::vector<int>(403, 0));
    EXPECT_EQ(tally.lines[1].coincidenceSpectrum.size(), 403u);
    EXPECT_TRUE(tally.lines[2].coincidenceSpectrum.empty());
    EXPECT_TRUE(tally.lines[3].coincidenceSpectrum.empty());
}

TEST(PostProcessLibrary, GivesTheDummyLineTheDeckEnergy)
{
    // Loading "dummy" gives a single alpha line of yield 1. Post-processing then sets its energy
    // from params.alphaEnergy.
    NuclideLibrary library = loadLibrary("dummy", "", noLines);
    RunParameters params = makeParams("dummy", 'y', 0.3f);
    EXPECT_EQ(postProcessed(library, params).lines,
              "Nuclide: dummy     \n"
              "Number of library lines:  1\n"
              "Alpha line found at 5300.0000, yield 1.0000\n");
    EXPECT_FLOAT_EQ(library.lines[0].lineEnergy, 5300.0f);
    EXPECT_FLOAT_EQ(params.alphaEnergy, 5300.0f);
    EXPECT_EQ(library.coincidenceBins, 3);  // emax 0: bins 0 to 2
}

TEST(PostProcessLibrary, AnEmptyLibraryPrintsNoLinesAndPasses)
{
    // A default library has no lines and an empty name, so the padded name prints as ten blanks.
    NuclideLibrary library;
    RunParameters params = makeParams("Absent", 'Y');
    const Outcome outcome = postProcessed(library, params);
    EXPECT_EQ(outcome.stop, "(no stop)");
    EXPECT_EQ(outcome.lines, "Nuclide:           \nNumber of library lines:  0\n");
    // With no alpha line, the highest alpha energy becomes 0 rather than keeping the deck's 5300.
    EXPECT_FLOAT_EQ(params.alphaEnergy, 0.0f);
}

TEST(PostProcessLibrary, ValidatesOnlyWhenCoincidencesAreWanted)
{
    // The second line both has an undefined type 'x' and goes from state 1 to state 1. The stop
    // reports IERR 133, so the type fault is the one met first.
    const NuclideLibrary broken =
        makeLibrary({makeLine(-1, 1, 'a', 5000.0f, 1.0f), makeLine(1, 1, 'x', 1.0f, 1.0f)});
    for (char answer : {'y', 'Y'}) {
        NuclideLibrary library = broken;
        RunParameters params = makeParams("Test-1", answer);
        // The message goes with the lines; the stop itself only says "STOP".
        const Outcome outcome = postProcessed(library, params);
        EXPECT_EQ(outcome.stop, "STOP");
        // The summary is printed before validation runs, so it precedes the error text.
        EXPECT_EQ(outcome.lines, "Nuclide: Test-1    \n"
                                 "Number of library lines:  2\n"
                                 "Alpha line found at 5000.0000, yield 1.0000\n"
                                 "ERROR (IERR 133): Undefined line type found: x\n");
    }
    NuclideLibrary library = broken;
    RunParameters params = makeParams("Test-1", 'n');
    // With 'n' the same broken library passes without any error.
    EXPECT_EQ(postProcessed(library, params).stop, "(no stop)");
}

TEST(PostProcessLibrary, EnergiesNoNuclideHasStopWhateverTheCoincidenceAnswer)
{
    struct Case {
        NuclideLibrary library;
        std::string message;
    };
    const std::vector<Case> cases = {
        // A gamma line of 5e8 keV would have sized each alpha line's histogram at 3.8 GB.
        {makeLibrary({makeLine(-1, 2, 'a', 5000.0f, 1.0f), makeLine(2, 1, 'g', 5.0e8f, 1.0f)}),
         "ERROR: Energy no nuclide has, line   2: lineEnergy 5e+08 keV (at most 20000 keV)"},
        {makeLibrary({makeLine(-1, 1, 'a', 25000.0f, 1.0f)}),
         "ERROR: Energy no nuclide has, line   1: lineEnergy 25000 keV (at most 20000 keV)"},
        {makeLibrary({makeLine(-1, 2, 'a', 5000.0f, 1.0f),
                      makeLine(2, 1, 'e', 30.0f, 1.0f, 13.9f, 1.0e6f, 0.4f)}),
         "ERROR: Energy no nuclide has, line   2: augerEnergy 1e+06 keV (at most 20000 keV)"},
    };
    for (const Case& c : cases) {
        for (const char answer : {'y', 'n'}) {
            SCOPED_TRACE(c.message + " with coincidence answer " + answer);
            NuclideLibrary library = c.library;
            RunParameters params = makeParams("Test-1", answer);
            const Outcome outcome = postProcessed(library, params);
            EXPECT_EQ(outcome.stop, "STOP");
            // Only the error appears, without the Nuclide header. The energy check runs before the
            // summary and regardless of the coincidence answer.
            EXPECT_EQ(outcome.lines, c.message + "\n");
        }
    }
    // 20 MeV itself passes, and the X-ray field of a gamma line is not used.
    NuclideLibrary library =
        makeLibrary({makeLine(-1, 2, 'a', 5000.0f, 1.0f),
                     makeLine(2, 1, 'g', 20000.0f, 1.0f, 1.0e9f, 1.0e9f, 0.0f)});
    RunParameters params = makeParams("Test-1", 'y');
    EXPECT_EQ(postProcessed(library, params).stop, "(no stop)");
    // 20000 / 0.5 + 1 = 40001 per side, so 2 * 40001 + 1 = 80003 bins.
    EXPECT_EQ(library.coincidenceBins, 2 * (40000 + 1) + 1);
}

TEST(PostProcessLibrary, HistogramsBeyondTheChannelLimitStop)
{
    // Three alpha lines with histograms for a 20 MeV line in bins of 0.011 keV:
    // 2 * trunc(20000 / 0.011 + 1) + 1 = 3636365 channels each.
    NuclideLibrary library =
        makeLibrary({makeLine(-1, 2, 'a', 5000.0f, 0.5f), makeLine(-1, 2, 'a', 4900.0f, 0.3f),
                     makeLine(-1, 2, 'a', 4800.0f, 0.2f), makeLine(2, 1, 'g', 20000.0f, 1.0f)});
    RunParameters params = makeParams("Test-1", 'y', 0.011f);
    const Outcome outcome = postProcessed(library, params);
    // 3 * 3636365 = 10909095, which is above the 10000000 limit. The stop text names the bin width
    // so the deck can be corrected.
    EXPECT_EQ(outcome.stop,
              "ERROR: the coincidence histograms would need 10909095 channels (3 alpha lines of "
              "3636365 channels: twice the highest energy of the other lines, 20000 keV, in bins "
              "of 0.011 keV); at most 10000000 are supported: check the bin width (deck record "
              "M12)");
    // Nothing reaches the console: the channel check stops before the summary is printed.
    EXPECT_EQ(outcome.lines, "");
    // Two of them fit.
    library.lines.erase(library.lines.begin());
    library.numberOfLines = 3;
    EXPECT_EQ(postProcessed(library, params).stop, "(no stop)");
    // coincidenceBins holds one histogram's size, not the total over all alpha lines.
    EXPECT_EQ(library.coincidenceBins, 3636365);
}

struct ValidationCase {
    const char* name;
    NuclideLibrary library;
    std::string message;  // empty: the library passes
};

// An alpha line from the parent state -1 to state 2 with yield 1. Most cases hang their state-2
// lines off it.
const LibraryLine alphaTo2 = makeLine(-1, 2, 'a', 5000.0f, 1.0f);

// Overrides only the count and leaves the lines as they are, giving a count that disagrees with
// the records.
NuclideLibrary withCount(NuclideLibrary library, int count)
{
    library.numberOfLines = count;
    return library;
}

TEST(ValidateLibrary, ChecksTheDecayScheme)
{
    // In the passing cases every cascade ends at state 1. The broken-chain case enters state 2,
    // which no line leaves. The negative-yield case sums 1.2 and -0.2 to exactly 1, so only the
    // sign check catches it. The yield-0 loop case shows that a way out with yield 0 does not
    // count as an exit.
    const std::vector<ValidationCase> cases = {
        {"valid scheme with an electron line",
         makeLibrary({alphaTo2, makeLine(2, 1, 'g', 59.5f, 0.6f),
                      makeLine(2, 1, 'e', 33.2f, 0.4f, 13.9f, 10.5f, 0.4f)}),
         ""},
        {"negative line count", withCount(makeLibrary({}), -2),
         "ERROR (IERR 129): Number of data records does not match:  -2  0"},
        {"broken chain",
         makeLibrary({makeLine(-1, 3, 'a', 5000.0f, 1.0f), makeLine(3, 2, 'g', 40.0f, 1.0f)}),
         "ERROR (IERR 130): Broken decay chain, no route found for state   2"},
        {"negative energy", makeLibrary({makeLine(-1, 1, 'a', -5.0f, 1.0f)}),
         "ERROR (IERR 131): Negative line energy: initial state, energy:  -1 -5.0000"},
        {"negative yield",
         makeLibrary({makeLine(-1, 1, 'a', 5000.0f, 1.2f), makeLine(-1, 1, 'a', 4900.0f, -0.2f)}),
         "ERROR (IERR 132): Negative line yield: initial state, yield:  -1 -0.2000"},
        {"upper-case alpha line", makeLibrary({makeLine(-1, 1, 'A', 5000.0f, 1.0f)}),
         "ERROR (IERR 133): Undefined line type found: A"},
        {"zeroed record", makeLibrary({makeLine(-1, 1, 'a', 5000.0f, 1.0f), LibraryLine{}}),
         "ERROR (IERR 133): Undefined line type found:  "},
        {"level leading to itself",
         makeLibrary({makeLine(-1, 3, 'a', 5000.0f, 1.0f), makeLine(3, 3, 'g', 40.0f, 1.0f)}),
         "ERROR (IERR 134): Error in state indices: initial, final =   3  3"},
        {"negative final level", makeLibrary({alphaTo2, makeLine(2, -1, 'g', 40.0f, 1.0f)}),
         "ERROR (IERR 134): Error in state indices: initial, final =   2 -1"},
        {"yields adding up to 0.9999", makeLibrary({alphaTo2, makeLine(2, 1, 'g', 40.0f, 0.9999f)}),
         "ERROR (IERR 135): Yields not normalised: Initial state =   2, summed yield = 0.999900"},
        // 1 - 1e-5 is stored just below itself, so it fails.
        {"yields adding up to 1 - 1e-5",
         makeLibrary({alphaTo2, makeLine(2, 1, 'g', 40.0f, 0.99999f)}),
         "ERROR (IERR 135): Yields not normalised: Initial state =   2, summed yield = 0.999990"},
        {"yields within 1e-5 of 1",
         makeLibrary(
             {alphaTo2, makeLine(2, 1, 'g', 40.0f, 0.6f), makeLine(2, 1, 'g', 30.0f, 0.399995f)}),
         ""},
        {"yields adding up to more than 1",
         makeLibrary(
             {alphaTo2, makeLine(2, 1, 'g', 40.0f, 0.6f), makeLine(2, 1, 'g', 30.0f, 0.5f)}),
         "ERROR (IERR 135): Yields not normalised: Initial state =   2, summed yield = 1.100000"},
        {"electron line without X-ray",
         makeLibrary({alphaTo2, makeLine(2, 1, 'e', 33.2f, 1.0f, 0.0f, 10.5f, 0.4f)}),
         "ERROR (IERR 136): X-ray line not found for electron line. Initial state =   2"},
        {"electron line without Auger energy",
         makeLibrary({alphaTo2, makeLine(2, 1, 'e', 33.2f, 1.0f, 13.9f, 0.0f, 0.4f)}),
         "ERROR (IERR 140): Invalid Auger energy. Initial state =   2"},
        {"negative fluorescence yield",
         makeLibrary({alphaTo2, makeLine(2, 1, 'e', 33.2f, 1.0f, 13.9f, 10.5f, -0.1f)}),
         "ERROR (IERR 141): Invalid fluorescence yield. Initial state =   2"},
        {"fluorescence yield 0",
         makeLibrary({alphaTo2, makeLine(2, 1, 'e', 33.2f, 1.0f, 13.9f, 10.5f, 0.0f)}), ""},
        {"X-ray and Auger data on a gamma line are not checked",
         makeLibrary({alphaTo2, makeLine(2, 1, 'g', 33.2f, 1.0f, 0.0f, -1.0f, -1.0f)}), ""},
        {"closed loop of levels",
         makeLibrary(
             {alphaTo2, makeLine(2, 3, 'g', 40.0f, 1.0f), makeLine(3, 2, 'g', 40.0f, 1.0f)}),
         "ERROR: Closed loop in the decay scheme, the cascade never ends from states -1  2  3"},
        {"loop left only by a line of yield 0",
         makeLibrary({alphaTo2, makeLine(2, 3, 'g', 40.0f, 1.0f), makeLine(3, 2, 'g', 40.0f, 1.0f),
                      makeLine(3, 1, 'g', 80.0f, 0.0f)}),
         "ERROR: Closed loop in the decay scheme, the cascade never ends from states -1  2  3"},
        {"loop with a way out",
         makeLibrary({alphaTo2, makeLine(2, 3, 'g', 40.0f, 0.5f), makeLine(2, 1, 'g', 80.0f, 0.5f),
                      makeLine(3, 2, 'g', 40.0f, 1.0f)}),
         ""},
        {"loop of levels beside the decay",
         makeLibrary({makeLine(-1, 1, 'a', 5000.0f, 1.0f), makeLine(4, 5, 'g', 40.0f, 1.0f),
                      makeLine(5, 4, 'g', 40.0f, 1.0f)}),
         "ERROR: Closed loop in the decay scheme, the cascade never ends from states  4  5"},
    };
    for (const ValidationCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = validated(c.library);
        EXPECT_EQ(outcome.stop, c.message.empty() ? "(no stop)" : "STOP");
        // An empty message means the library must pass with no console output at all. Otherwise
        // the message is the only line written before the stop.
        EXPECT_EQ(outcome.lines, c.message.empty() ? "" : c.message + "\n");
    }
}

}  // namespace
