// The input deck: every check, message, correction and stop, run through the real program
// (exact text, stream and exit status), and the values the deck leaves in the run records.
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

#include "common/fields.h"
#include "common/run_state.h"
#include "input/deck.h"
#include "input/deck_fixture.h"

#include "support/run_program.h"

namespace {

using namespace deckfixture;

// One whole-program case: the deck and detector file given to the run, and what standard output,
// standard error and the exit status must be. Cases written as five-value braces keep the
// unchanged base detector by the default below.
struct DeckCase {
    std::string name;
    std::string deck;  // the whole deck
    std::string out;   // standard output between the banner and the closing lines
    std::string err;   // standard error ("" for a normal end)
    int status = 0;    // exit status; 0 adds the closing lines to the expected output
    std::string detector = baseDetector();
};

// A case that must end normally: standard error empty and status 0, with out as the deck's own
// messages, which the test expects at the start of the output.
DeckCase ok(std::string name, const Changes& changes, std::string out = "")
{
    return {std::move(name), baseDeck(changes), std::move(out), "", 0};
}

// A case that must stop: the newline that ends the program's message is added here so each case
// writes the message bare, the status is 1, and out holds any warnings printed before the stop.
DeckCase stop(std::string name, const Changes& changes, std::string err, std::string out = "")
{
    return {std::move(name), baseDeck(changes), std::move(out), std::move(err) + "\n", 1};
}

// An M21 replacement of two layers, each of density 0.0012 and one element of Z 7, A 14, fraction
// 1, with fluctuation 0 and the two thicknesses given as text. The leading 2 is the layer count
// and each 1 an element count, the same layout as the layer-values test below.
const std::string twoLayers(const char* first, const char* second)
{
    return std::string("2\n1\n0.0012 ") + first + " 0\n7 14 1.0\n1\n0.0012 " + second +
           " 0\n7 14 1.0";
}

// Every case changes the base deck through withRecords, so each label named must exist in the
// fixtures, or building the case list already adds a test failure.
std::vector<DeckCase> deckCases()
{
    // The expected texts keep their exact spacing: some messages start with a space and each ends
    // in a newline, since outputs are compared byte for byte.
    const std::string cone = "Alpha emission to cone: thin source assumed!\n";
    const std::string convexHint =
        " *** Use convex source if thickness fluctuations are needed ***\n";
    // Expected when M42 asks for tracking in a source that has thickness or is convex; a thin flat
    // source keeps tracking without a message.
    const std::string trackingNeglected = "WARNING: Alpha tracking neglected (thick source)\n";
    // Printed when M8 asks for a shell with the ellipsoid mode of M6; with a sphere the same
    // answer is silent.
    const std::string iwarn102 =
        "WARNING (IWARN 102): Spherical shell used only with spherical particles, IGNORED\n";
    // Printed when M30 asks for straggling and the particle or source element has Z of zero or
    // below; with M30 0, or with no elements at all, the test is not made.
    const std::string iwarn104 = "WARNING (IWARN 104): Negative Z. Straggling ignored!\n";
    // The ellipsoid mode letter of M6; its M7 then holds three values, the semi-axes.
    const std::string ellipsoid = "e";
    // Limits checked here: M5 of 0.001 passes and 0.0009 stops, M12 and M31 stop at exactly 0.01,
    // M25 passes a spread of exactly 1 and tests it before the mean, and M2 of 5 equals the base
    // layer's 5000 um and passes while 4.9 stops. Answers differ record by record: an upper Y is
    // yes for M1 but no for M8, M29 and M32, and M16's Y silences the convex hint yet does not
    // count as convex for M42.
    return {
        ok("BaseDeckIsSilent", {}),
        // M1: yes, Yes and Y run the simulation (the M29 notice shows the deck was read); any
        // other answer ends the run at once, whatever follows.
        ok("M1yes", {{"M1", "yes"}, {"M29", "y"}}, cone),
        ok("M1Yes", {{"M1", "Yes"}, {"M29", "y"}}, cone),
        ok("M1UpperY", {{"M1", "Y"}, {"M29", "y"}}, cone),
        ok("M1DeclinesAndReadsNoMore", {{"M1", "nope"}, {"M29", "y"}, {"M2", "-1"}}),
        stop("M2Negative", {{"M2", "-0.1"}},
             "ERROR (IERR 111): Source-Detector Distance must be non-negative!"),
        ok("M2ZeroWithoutLayers", {{"M2", "0"}, {"M20", "0"}, {"M21", ""}}),
        ok("M20NegativeMeansNoLayers", {{"M2", "0"}, {"M20", "-1"}, {"M21", ""}}),
        stop("M5Below1keV", {{"M5", "0.0009"}},
             "ERROR (IERR 112): Energy must be larger than 1 keV"),
        ok("M5Exactly1keV", {{"M5", "0.001"}}),
        stop("M6UpperB", {{"M6", "B"}}, "Invalid mode (possible choices e and b)!"),
        stop("M6UpperE", {{"M6", "E"}}, "Invalid mode (possible choices e and b)!"),
        stop("M6Other", {{"M6", "sphere"}}, "Invalid mode (possible choices e and b)!"),
        ok("M7NegativeDiameter", {{"M7", "-2"}}, " Particle diameter assumed to be zero\n"),
        ok("M7ZeroDiameter", {{"M7", "0"}}, " Particle diameter assumed to be zero\n"),
        ok("M8ShellWithEllipsoid", {{"M6", ellipsoid}, {"M7", "3 2 5"}, {"M8", "y"}}, iwarn102),
        ok("M8UpperYIsNo", {{"M6", ellipsoid}, {"M7", "3 2 5"}, {"M8", "Y"}}),
        ok("M8ShellWithSphere", {{"M8", "y"}}),
        stop("M12Exactly001", {{"M12", "0.01"}},
             "ERROR (IERR 106): Bin size must be larger than 0.01 keV!"),
        ok("M12Above001", {{"M12", "0.011"}}),
        ok("M16FluctuationNoConvex", {{"M14", "2.7 0 0.5"}, {"M16", "n"}}, convexHint),
        ok("M16FluctuationUpperN", {{"M14", "2.7 0 0.5"}, {"M16", "N"}}, convexHint),
        ok("M16FluctuationConvex", {{"M14", "2.7 0 0.5"}, {"M16", "y"}}),
        ok("M16FluctuationUpperY", {{"M14", "2.7 0 0.5"}, {"M16", "Y"}}),
        ok("M14NegativeFluctuationCleared", {{"M14", "2.7 0 -1"}, {"M16", "n"}}),
        stop("M17CentralNegative", {{"M17", "-1 0"}},
             "ERROR (IERR 109): Convex source thickness must be nonnegative!"),
        stop("M17SideNegative", {{"M17", "0 -1"}},
             "ERROR (IERR 109): Convex source thickness must be nonnegative!"),
        stop("M19FractionNegative", {{"M19", "-0.1 1"}},
             "ERROR (IERR 104): expdist: fraction must be between 0 and 1"),
        stop("M19FractionAboveOne", {{"M19", "1.1 1"}},
             "ERROR (IERR 104): expdist: fraction must be between 0 and 1"),
        ok("M19FractionZero", {{"M19", "0 1"}}),
        ok("M19FractionOne", {{"M19", "1 1"}}),
        stop("M19HalfDepthZeroEvenWithoutExpDepth", {{"M19", "0.5 0"}},
             "ERROR (IERR 110): expdist: halfdepth must be positive!"),
        stop("M21LayerDensityZero", {{"M21", "1\n0 -5 0\n7 14 1.0"}},
             "ERROR (IERR 115): Densities MUST be positive!"),
        // -5 and 10 um: one layer set to zero, and the SDD test uses the sum as read, 5 um.
        ok("M21NegativeLayerSumAsRead",
           {{"M2", "0.007"}, {"M20", ""}, {"M21", twoLayers("-5", "10")}},
           " 1 negative thicknesses, set to zero (IWARN 103)!\n"),
        stop("M21SummedThicknessAboveSdd",
             {{"M2", "0.004"}, {"M20", ""}, {"M21", twoLayers("-5", "10")}},
             "ERROR (IERR 116): Summed layer thickness > SDD!",
             " 1 negative thicknesses, set to zero (IWARN 103)!\n"),
        ok("M21TwoNegativeLayers", {{"M20", ""}, {"M21", twoLayers("-5", "-5")}},
           " 2 negative thicknesses, set to zero (IWARN 103)!\n"),
        stop("M21AirAboveSdd", {{"M2", "4.9"}}, "ERROR (IERR 116): Summed layer thickness > SDD!"),
        ok("M21AirEqualToSdd", {{"M2", "5"}}),
        stop("M23RadiusZero", {{"M23", "0"}}, "ERROR (IERR 117): Radius must be positive!"),
        stop("M25GstdBelowOne", {{"M25", "1.0 0.99"}}, "ERROR (IERR 118): Too small STD"),
        ok("M25GstdOne", {{"M25", "1.0 1"}}),
        stop("M25GstdCheckedFirst", {{"M25", "0 0.5"}, {"M26", "0"}},
             "ERROR (IERR 118): Too small STD"),
        stop("M25MeanZero", {{"M25", "0 2"}}, "ERROR (IERR 119): Mean value must be positive"),
        stop("M26CutoffZero", {{"M26", "0"}}, "ERROR (IERR 120): Diameter cutoff must be positive"),
        ok("M29Cone", {{"M29", "y"}}, cone),
        ok("M29UpperYIsNo", {{"M29", "Y"}}),
        ok("M30SourceZNotElement", {{"M30", "1"}, {"M15", "0 27 1.0"}}, iwarn104),
        ok("M30ParticleZZero", {{"M30", "1"}, {"M11", "0 1 1.0"}}, iwarn104),
        ok("M30NoStragglingNoTest", {{"M30", "0"}, {"M15", "0 27 1.0"}}),
        ok("M30NoElementsNoTest",
           {{"M30", "1"}, {"M9", "0"}, {"M11", ""}, {"M13", "0"}, {"M15", ""}}),
        stop("M31Exactly001", {{"M31", "0.01"}},
             "ERROR (IERR 121): Integration step must be greater than 0.01 um!"),
        ok("M42ThinSourceKeepsTracking", {{"M42", "1"}}),
        ok("M42ThickSource", {{"M42", "1"}, {"M14", "2.7 0.1 0"}}, trackingNeglected),
        ok("M42ConvexSource", {{"M42", "1"}, {"M16", "y"}}, trackingNeglected),
        ok("M42UpperYConvexIsNo", {{"M42", "1"}, {"M16", "Y"}}),
        stop("M42NoBackingElement", {{"M42", "1"}, {"M35", "0"}, {"M37", ""}},
             "ERROR: alpha tracking (record M42) needs a backing material with at least one "
             "element (records "
             "M35-M37)"),
        ok("M42NoBackingElementThickSource",
           {{"M42", "1"}, {"M35", "0"}, {"M37", ""}, {"M14", "2.7 0.1 0"}}, trackingNeglected),
        // The backing plate that the coincident electrons or the alpha tracking enter must be
        // made of real elements with a density; one that nothing enters is not looked at.
        stop("M37BackingZZeroWithElectrons", {{"M32", "y"}, {"M34", "y"}, {"M37", "0 56 1.0"}},
             "ERROR: input deck record M37 (backing element 1): Z = 0, A = 56 cannot be "
             "transported; the backing "
             "plate of the coincident electrons needs elements with Z from 1 to 99 and A of at "
             "least 1"),
        stop("M37BackingAZeroWithElectrons",
             {{"M32", "y"}, {"M34", "y"}, {"M35", "2"}, {"M37", "26 56 0.9\n24 0 0.1"}},
             "ERROR: input deck record M37 (backing element 2): Z = 24, A = 0 cannot be "
             "transported; the backing "
             "plate of the coincident electrons needs elements with Z from 1 to 99 and A of at "
             "least 1"),
        stop("M37BackingZ100WithElectrons", {{"M32", "y"}, {"M34", "y"}, {"M37", "100 257 1.0"}},
             "ERROR: input deck record M37 (backing element 1): Z = 100, A = 257 cannot be "
             "transported; the "
             "backing plate of the coincident electrons needs elements with Z from 1 to 99 and A "
             "of at least 1"),
        stop("M36BackingDensityZeroWithElectrons", {{"M32", "y"}, {"M34", "y"}, {"M36", "0 1000"}},
             "ERROR: input deck record M36 (backing density): 0 g/cm3 cannot be transported; the "
             "backing plate of "
             "the coincident electrons needs a positive density"),
        stop("M35NoBackingElementWithElectrons",
             {{"M32", "y"}, {"M34", "y"}, {"M35", "0"}, {"M37", ""}},
             "ERROR: input deck records M35-M37 (backing elements): the backing plate of the "
             "coincident electrons "
             "needs at least one element"),
        stop("M37BackingAZeroWithAlphaTracking", {{"M42", "1"}, {"M37", "26 0 1.0"}},
             "ERROR: input deck record M37 (backing element 1): Z = 26, A = 0 cannot be "
             "transported; alpha "
             "tracking (record M42) needs elements with Z from 1 to 99 and A of at least 1"),
        ok("M37BackingNotEntered",
           {{"M32", "y"}, {"M34", "n"}, {"M36", "0 1000"}, {"M37", "0 0 1.0"}}),
        ok("M37UpperYCoincidencesEnterNoBacking", {{"M32", "Y"}, {"M34", "y"}, {"M37", "0 0 1.0"}}),
        // Walks that once never ended: a backing of density 1e30 stops every electron in its
        // first piece, and a source layer of no element is crossed as if empty.
        ok("M36HugeBackingDensityEnds",
           {{"M4", "Am-241"}, {"M32", "y"}, {"M34", "y"}, {"M36", "1e30 1000"}}),
        ok("M15SourceLayerOfNoElementEnds", {{"M4", "Am-241"},
                                             {"M32", "y"},
                                             {"M34", "y"},
                                             {"M14", "2.7 0.5 0"},
                                             {"M15", "0 27 1.0"}}),
        // Materials whose mass fractions cannot be formed, densities that cannot be used and an
        // energy that overflows on conversion: once an empty spectrum and status 0.
        stop("M11ParticleMassNumberZero", {{"M11", "0 0 1.0"}},
             "ERROR: input deck records M11 (particle elements): the mass fractions cannot be "
             "formed, the sum of A "
             "times fraction is 0"),
        stop("M11ParticleElementOfMassNumberZero", {{"M9", "2"}, {"M11", "8 16 1.0\n92 0 1.0"}},
             "ERROR: input deck record M11 (particle element 2): A = 0 for Z = 92; the stopping "
             "power needs a mass "
             "number of at least 1"),
        stop("M21CompoundOfMassNumberZero", {{"M21", "1\n0.0012 5000 0\n-3 0 1.0"}},
             "ERROR: input deck record M21 (layer 1 element 1): A = 0 for Z = -3; the stopping "
             "power needs a mass "
             "number of at least 1"),
        stop("M15EveryFractionZero", {{"M13", "2"}, {"M15", "13 27 0\n8 16 0"}},
             "ERROR: input deck records M15 (source elements): the mass fractions cannot be "
             "formed, the sum of A "
             "times fraction is 0"),
        stop("M21FractionBeyondTheFloatRange", {{"M21", "1\n0.0012 5000 0\n7 14 3e38"}},
             "ERROR: input deck records M21 (layer 1 elements): the mass fractions cannot be "
             "formed, the sum of A "
             "times fraction is beyond the float range"),
        stop("M37FractionsZeroWithElectrons", {{"M32", "y"}, {"M34", "y"}, {"M37", "26 56 0"}},
             "ERROR: input deck records M37 (backing elements): the mass fractions cannot be "
             "formed, the sum of A "
             "times fraction is 0"),
        stop("M10ParticleDensityNegative", {{"M10", "-11.0 1.0 0.0"}},
             "ERROR: input deck record M10 (particle density): the density must be positive for a "
             "material with "
             "elements, not -11 g/cm3"),
        stop("M14SourceDensityZero", {{"M14", "0 0 0"}},
             "ERROR: input deck record M14 (source density): the density must be positive for a "
             "material with "
             "elements, not 0 g/cm3"),
        ok("M10DensityOfNoElementsIsNotUsed", {{"M9", "0"}, {"M11", ""}, {"M10", "-1 0 0"}}),
        ok("M11OneElementOfMassNumberZeroAmongOthers",
           {{"M9", "2"}, {"M11", "92 238 1.0\n0 0 1.0"}}),
        stop("M5InfiniteInKeV", {{"M5", "3e38"}},
             "ERROR: input deck record M5 (alphaEnergy (MeV)): 3e+38 MeV is beyond the float range "
             "in keV"),
        {"DetectorElementWithoutMass", baseDeck(), "",
         "ERROR: detector file \"test.det\", record 7 (detZ, detA): Z = 14, A = 0 is no element; "
         "the detector "
         "needs Z from 1 to 99 and A of at least 1\n",
         1, baseDetector({{"7", "14 0"}})},
        ok("M9NegativeCountMeansNoElements", {{"M9", "-3"}, {"M11", ""}}),
        // A mistyped huge count reads the following records as elements and fails there.
        stop("M13HugeCount", {{"M13", "2000000000"}},
             "ERROR: input deck line 17 (record M15 (source element 2), z): cannot read \"n\" as a "
             "whole number"),
        stop("M44MissingDetector", {{"M44", "nope.det"}},
             "ERROR: cannot open detector file \"nope.det\": No such file or directory"),
        stop("M45SummaryNotCreated", {{"M45", "'nodir/summary.txt'"}},
             "ERROR: cannot create summary file \"nodir/summary.txt\": No such file or directory"),
        // Reading errors name the line, the record, the field and the type of that field.
        stop("BadReal", {{"M12", "abc"}},
             "ERROR: input deck line 13 (record M12, binWidth): cannot read \"abc\" as a number"),
        stop("BadRealAfterInteger", {{"M11", "92 238 abc"}},
             "ERROR: input deck line 12 (record M11 (particle element 1), fraction): cannot read "
             "\"abc\" as a "
             "number"),
        stop("BadInteger", {{"M28", "1.5"}},
             "ERROR: input deck line 31 (record M28, totalDecays): cannot read \"1.5\" as a whole "
             "number"),
        stop("BadLayerRecord", {{"M21", "1\n0.0012 thick 0\n7 14 1.0"}},
             "ERROR: input deck line 23 (record M21 (layer 1 material), thickness): cannot read "
             "\"thick\" as a "
             "number"),
        stop("BadEstimateRecord", {{"E1", "y\ny\n0 x\n10 5\n1"}},
             "ERROR: input deck line 3 (record E3, pointY): cannot read \"x\" as a number"),
        {"EndsBeforeM28", truncatedBefore(baseDeck(), "M28"), "",
         "ERROR: input deck ended before record M28 (totalDecays)\n", 1},
        {"EndsInsideM10", truncatedBefore(baseDeck({{"M10", "11.0"}}), "M11"), "",
         "ERROR: input deck ended in record M10 (particle thickness)\n", 1},
        {"EmptyInput", "", "", "ERROR: input deck ended before record E1 (answer)\n", 1},
        // Detector file: warnings in the order of the checks, the one stop, reading errors.
        {"DetectorWarningsInOrder", baseDeck(),
         " Warning: detector fwhm negative, set to zero\n"
         " Warning: detector thickness negative, set to zero\n"
         " Warning: detector response slope set to minimum value (lambda1)\n"
         " Warning: detector response slope set to minimum value (lambda2)\n"
         " Warning: detector response slope set to minimum value (lambda3)\n"
         " Warning: detector parameter totalFraction < 0, set to zero\n"
         " Warning: detector parameter slowFraction < 0, set to zero\n"
         " Warning: detector parameter slowestFraction < 0, set to zero\n"
         " Warning: detector dead layer thickness < 0, set to zero\n",
         "", 0,
         baseDetector({{"3", "-0.5"},
                       {"4", "0 -1 1e-9"},
                       {"5", "-0.1 -0.2 -0.3"},
                       {"6", "-1"},
                       {"8", "-300"}})},
        {"DetectorTwoFractions", baseDeck(),
         " Warning: detector parameter totalFraction < 0, set to zero\n"
         " Warning: detector parameter slowestFraction < 0, set to zero\n",
         "", 0, baseDetector({{"5", "-0.1 0.5 -0.3"}})},
        {"DetectorFwhmZeroIsSilent", baseDeck(), "", "", 0, baseDetector({{"3", "0"}})},
        {"DetectorRadiusZero", baseDeck(), " Warning: detector fwhm negative, set to zero\n",
         "Detector radius must be positive\n", 1,
         baseDetector({{"2", "0"}, {"3", "-0.5"}, {"8", "-1"}})},
        {"DetectorRadiusNegative", baseDeck(), "", "Detector radius must be positive\n", 1,
         baseDetector({{"2", "-1"}})},
        {"DetectorBadValue", baseDeck(), "",
         "ERROR: detector file \"test.det\" line 3 (record 3, detFwhm): cannot read \"wide\" as a "
         "number\n",
         1, baseDetector({{"3", "wide"}})},
        {"DetectorBadInteger", baseDeck(), "",
         "ERROR: detector file \"test.det\" line 7 (record 7, detA): cannot read \"28.1\" as a "
         "whole number\n",
         1, baseDetector({{"7", "14 28.1"}})},
        {"DetectorEndsEarly", baseDeck(), "",
         "ERROR: detector file \"test.det\" ended before record 8 (detThick)\n", 1,
         baseDetector({{"8", ""}})},
    };
}

// Lets GoogleTest print a failing parameter by its name instead of the raw bytes of the struct.
void PrintTo(const DeckCase& c, std::ostream* os) { *os << c.name; }

// Runs each case of deckCases through the built program.
class DeckRun : public testing::TestWithParam<DeckCase> {};

// Texts the deck and the detector file print; a case that expects none of them must not
// show any between its expected messages and the closing lines.
const char* const deckMessageTexts[] = {
    "WARNING",           "Warning: detector",    "Particle diameter assumed",
    "Use convex source", "negative thicknesses", "Alpha emission to cone",
};

TEST_P(DeckRun, MessagesStreamsAndStatus)
{
    const DeckCase& c = GetParam();
    // The run's working folder: test.det, the name the detector error messages show the base deck
    // using in M44, and copies of the stopping, photon and nuclide data files.
    const auto folder = makeScratchFolder("deck");
    writeFile(folder, "test.det", c.detector);
    for (const char* name : {"stopping.dat", "photoelAttData.dat", "nuclides.xml"})
        copyDataFile(folder, name);
    const ProgramResult result =
        runProgram(folder, c.deck, {"--seed", "1"});  // fixed, so a case never depends on the clock
    // The CPU time differs from run to run; masking it lets the closing lines be compared as fixed
    // text.
    const std::string out = maskCpuTime(result.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    // A stopped run prints nothing after its messages, so its whole output is the banner plus the
    // expected text.
    if (c.status != 0) {
        EXPECT_EQ(out, bannerLines + c.out);
    } else {
        // A run that reads its deck goes on to the simulation phases, whose report follows
        // the deck's messages: the messages are the start, the closing lines the end.
        const std::string start = bannerLines + c.out;
        // Asserts rather than expects: if either end is missing, the slicing below would cut the
        // wrong text.
        ASSERT_TRUE(out.starts_with(start)) << out;
        ASSERT_TRUE(out.ends_with(finishLines)) << out;
        // Guards the substr below: if start and the closing lines overlapped, the length would
        // wrap around as an unsigned value.
        ASSERT_GE(out.size(), start.size() + finishLines.size()) << out;
        const std::string rest =
            out.substr(start.size(), out.size() - start.size() - finishLines.size());
        // Any deck or detector message in the simulation report means an unexpected warning, since
        // the expected ones all sit in start.
        for (const char* text : deckMessageTexts)
            EXPECT_EQ(rest.find(text), std::string::npos) << rest;
    }
    std::filesystem::remove_all(folder);
}

// Test names come from the case names, so each must be unique and made only of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Deck, DeckRun, testing::ValuesIn(deckCases()),
                         [](const testing::TestParamInfo<DeckCase>& info) {
                             return info.param.name;
                         });

// In-process reads: the values the deck leaves behind. The detector and summary files are given
// by absolute path, quoted because an unquoted slash would end the record.
std::string quoted(const std::filesystem::path& path)
{
    // For /tmp/x/test.det the result is '/tmp/x/test.det', with a quote mark at both ends.
    std::string text = path.string();
    text.insert(text.begin(), '\'');
    text.push_back('\'');
    return text;
}

// Reads the base deck in process, with the given changes, into a RunState: the constructor writes
// the detector file and reads the estimate block, read() then reads the main deck, and the
// destructor closes any summary file and removes the folder. read() relies on the constructor's
// estimate read having left the stream at the main deck.
struct DeckInProcess {
    // Declared first so it exists before the constructor body writes into it.
    std::filesystem::path folder = makeScratchFolder("deck-values");
    std::istringstream in;
    RunState run;
    DetectorFile detectorFile;

    DeckInProcess(std::initializer_list<std::pair<std::string, std::string>> recordChanges)
    {
        Changes changes(recordChanges);
        writeFile(folder, "test.det", baseDetector());
        // M44 and M45 are appended after the caller's changes; replacement lines carry no label,
        // so a case must not change these two records itself, or the later lookup finds no M44 and
        // fails.
        changes.push_back({"M44", quoted(folder / "test.det")});
        changes.push_back({"M45", quoted(folder / "summary.txt")});
        in.str(baseDeck(changes));
        run.deck.in = &in;
        // The base deck declines the estimate, so the block returns false and the stream moves on
        // to M1.
        EXPECT_FALSE(readEstimateBlock(run.deck, run.params, run.estimate));
    }
    // False when M1 declines the simulation; then nothing after M1 is read.
    bool read() { return readMainDeck(run, detectorFile); }
    ~DeckInProcess()
    {
        // summaryFile is set once M45's file is created; it stays null when the deck is declined
        // at M1.
        if (run.summaryFile) std::fclose(run.summaryFile);
        std::filesystem::remove_all(folder);
    }
};

TEST(DeckValues, BaseDeck)
{
    DeckInProcess d({});
    ASSERT_TRUE(d.read());
    const RunParameters& p = d.run.params;
    EXPECT_FLOAT_EQ(p.alphaEnergy, 5000.0f);
    // Text fields come back padded with spaces to their field length, 200 for the library file and
    // 10 for the nuclide name, as "dummy" plus five spaces shows.
    EXPECT_EQ(p.libraryFileName, padText("nuclides.xml", 200));
    EXPECT_EQ(p.nuclideName, "dummy     ");
    EXPECT_FLOAT_EQ(p.particleRadius, 0.5f);
    EXPECT_FLOAT_EQ(p.semiAxisA, 0.5f);
    EXPECT_FLOAT_EQ(p.semiAxisC, 0.5f);
    EXPECT_FLOAT_EQ(p.cutoffRadius, 5.0f);
    EXPECT_EQ(p.totalDecays, 1000);
    // The decay count is kept twice, as used and as read; in the base deck the two agree at 1000.
    EXPECT_EQ(d.run.totalDecaysAsRead, 1000);
    const DeckMaterials& m = d.run.materials;
    ASSERT_EQ(m.particle.elements.size(), 1u);
    EXPECT_EQ(m.particle.elements[0].z, 92);
    EXPECT_EQ(m.particle.elements[0].a, 238);
    ASSERT_EQ(m.layers.size(), 1u);
    // The base deck's one layer is 5000 thick and its backing 1000, the values the SDD and backing
    // cases above rely on.
    EXPECT_FLOAT_EQ(m.layers[0].thickness, 5000.0f);
    ASSERT_EQ(m.backing.elements.size(), 1u);
    EXPECT_FLOAT_EQ(m.backing.thickness, 1000.0f);
    EXPECT_NE(d.run.summaryFile, nullptr);
    EXPECT_TRUE(std::filesystem::exists(d.folder / "summary.txt"));
    // The detector radius 12 comes from record 2 of base.det, so the detector file is read as part
    // of the main deck.
    EXPECT_FLOAT_EQ(d.run.detector.detRadius, 12.0f);
}

// M7 3 2 5: the semi-axes are kept as read, so B is 2, and the radius is the smallest, 2, capped
// at 1; with 0.4 0.7 0.9 the smallest, 0.4, is under the cap and kept.
TEST(DeckValues, EllipsoidRadiusIsSmallestSemiAxisAndAtMostOne)
{
    DeckInProcess large({{"M6", "e"}, {"M7", "3 2 5"}});
    ASSERT_TRUE(large.read());
    EXPECT_EQ(large.run.params.particleRadius, 1.0f);
    EXPECT_EQ(large.run.params.semiAxisB, 2.0f);
    DeckInProcess small({{"M6", "e"}, {"M7", "0.4 0.7 0.9"}});
    ASSERT_TRUE(small.read());
    EXPECT_EQ(small.run.params.particleRadius, 0.4f);
}

// A negative M7 zeroes the radius and every semi-axis, matching the "assumed to be zero" message
// of the run cases.
TEST(DeckValues, NegativeDiameterLeavesZeroRadius)
{
    DeckInProcess d({{"M7", "-2"}});
    ASSERT_TRUE(d.read());
    EXPECT_EQ(d.run.params.particleRadius, 0.0f);
    EXPECT_EQ(d.run.params.semiAxisA, 0.0f);
    EXPECT_EQ(d.run.params.semiAxisB, 0.0f);
    EXPECT_EQ(d.run.params.semiAxisC, 0.0f);
}

TEST(DeckValues, LayersKeepThicknessInTheirElementsAndNegativeOnesBecomeZero)
{
    // Layer 1: density 0.0012, thickness -5, fluctuation 0.25, elements N-14 0.8 and O-16 0.2;
    // layer 2: density 1.2, thickness 10, fluctuation 0.5, element C-12. The sum as read, 5 um, is
    // within the M2 of 0.007.
    DeckInProcess d({{"M2", "0.007"},
                     {"M20", ""},
                     {"M21", "2\n2\n0.0012 -5 0.25\n7 14 0.8\n8 16 0.2\n1\n1.2 10 0.5\n6 12 1"}});
    ASSERT_TRUE(d.read());
    const auto& layers = d.run.materials.layers;
    ASSERT_EQ(d.run.params.layerCount, 2);
    ASSERT_EQ(layers.size(), 2u);
    // The first layer's -5 is set to zero here, while its elements keep -5 below.
    EXPECT_EQ(layers[0].thickness, 0.0f);
    EXPECT_EQ(layers[1].thickness, 10.0f);
    ASSERT_EQ(layers[0].elements.size(), 2u);
    EXPECT_EQ(layers[0].elements[1].z, 8);
    // Entries 11 and 12 take the fluctuation and the thickness as read.
    EXPECT_EQ(layers[0].elements[1].parameters[10], 0.25f);
    EXPECT_EQ(layers[0].elements[1].parameters[11], -5.0f);
    EXPECT_EQ(layers[1].elements[0].parameters[10], 0.5f);
    EXPECT_EQ(layers[1].elements[0].parameters[11], 10.0f);
}

TEST(DeckValues, NegativeCountsMeanNone)
{
    // Negative counts for particle elements, layers and backing elements all read as none, and the
    // element lines for them are dropped with empty replacements.
    DeckInProcess d(
        {{"M9", "-2"}, {"M11", ""}, {"M20", "-4"}, {"M21", ""}, {"M35", "-1"}, {"M37", ""}});
    ASSERT_TRUE(d.read());
    EXPECT_EQ(d.run.materials.particle.elementCount, 0);
    EXPECT_TRUE(d.run.materials.particle.elements.empty());
    // layerCount in the parameters and the layers list agree at zero.
    EXPECT_EQ(d.run.params.layerCount, 0);
    EXPECT_TRUE(d.run.materials.layers.empty());
    EXPECT_EQ(d.run.materials.backing.elementCount, 0);
}

TEST(DeckValues, SourceCorrections)
{
    // Thin source (M14 thickness 0): the -1 fluctuation is cleared, the M18 y depth distribution
    // is turned off, and M30 2 with a source element of Z -1 sets straggling to -1.
    DeckInProcess thin({{"M14", "2.7 0 -1"}, {"M18", "y"}, {"M30", "2"}, {"M15", "-1 1 1"}});
    ASSERT_TRUE(thin.read());
    EXPECT_EQ(thin.run.materials.source.thicknessFluctuation, 0.0f);
    EXPECT_EQ(thin.run.params.expDepth, 'n');      // no depth distribution in a thin source
    EXPECT_EQ(thin.run.params.straggling, -1.0f);  // first source element is not an element
    // Thick source (thickness 0.1): M18 keeps its upper Y as typed, and M42 tracking is turned
    // off, as the tracking-neglected warning says in the run cases.
    DeckInProcess thick({{"M14", "2.7 0.1 0"}, {"M18", "Y"}, {"M42", "1"}});
    ASSERT_TRUE(thick.read());
    EXPECT_EQ(thick.run.params.expDepth, 'Y');
    EXPECT_EQ(thick.run.params.alphaTracking, 0);
    // A thin flat source keeps tracking at 1.
    DeckInProcess thinTracking({{"M42", "1"}});
    ASSERT_TRUE(thinTracking.read());
    EXPECT_EQ(thinTracking.run.params.alphaTracking, 1);
}

TEST(DeckValues, DeclinedSimulationReadsNothingMore)
{
    // M1 n declines; the reader has taken E1 and M1, two lines, so the counter stands at 2 and no
    // later field is set.
    DeckInProcess d({{"M1", "n"}});
    EXPECT_FALSE(d.read());
    EXPECT_EQ(d.run.params.sdd, 0.0f);
    EXPECT_EQ(d.run.summaryFile, nullptr);
    EXPECT_EQ(d.run.deck.lineNumber, 2);
}

// One estimate-block input, the request it must leave and how many lines the reader must have
// taken.
struct EstimateCase {
    const char* deck;
    EstimateRequest expected;
    int linesRead;
};

TEST(EstimateBlock, PointAndDiscSources)
{
    // Line counts: a no reads E1 only; a point source reads E1, E2, the point x and y, detector
    // radius and SDD, and the target, five lines; a disc source gives radius, offset, detector
    // radius and SDD on one line and the target on the next, four in all.
    const EstimateCase cases[] = {
        {"n\n", {false}, 1},
        {"y\nyes\n1.5 -2\n10 5\n0.5\n",
         {true, true, 1.5f, -2.0f, 0.0f, 0.0f, 10.0f, 5.0f, 0.5f},
         5},
        // A negative offset is read as 0.
        {"Y\nn\n4 -3 10 5\n1\n", {true, false, 0.0f, 0.0f, 4.0f, 0.0f, 10.0f, 5.0f, 1.0f}, 4},
        // An empty E2 is a no: the answer is preset before it, whatever E1 said.
        {"y\n,\n4 2 10 5\n1\n", {true, false, 0.0f, 0.0f, 4.0f, 2.0f, 10.0f, 5.0f, 1.0f}, 4},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE tags each failure with the deck text, since all cases share one test.
        SCOPED_TRACE(c.deck);
        std::istringstream in(c.deck);
        RecordReader deck;
        deck.in = &in;
        RunParameters params;
        EstimateRequest estimate;
        // The block's return value is the wanted flag, and the target error is copied into the run
        // parameters too.
        EXPECT_EQ(readEstimateBlock(deck, params, estimate), c.expected.wanted);
        EXPECT_EQ(estimate.wanted, c.expected.wanted);
        EXPECT_EQ(estimate.pointSource, c.expected.pointSource);
        EXPECT_EQ(estimate.pointX, c.expected.pointX);
        EXPECT_EQ(estimate.pointY, c.expected.pointY);
        EXPECT_EQ(estimate.sourceRadius, c.expected.sourceRadius);
        EXPECT_EQ(estimate.sourceOffset, c.expected.sourceOffset);
        EXPECT_EQ(estimate.detRadius, c.expected.detRadius);
        EXPECT_EQ(estimate.sdd, c.expected.sdd);
        EXPECT_EQ(estimate.targetRelError, c.expected.targetRelError);
        EXPECT_EQ(params.targetRelError, c.expected.targetRelError);
        // lineNumber counts the lines consumed, so it checks that no record reads past its own
        // lines.
        EXPECT_EQ(deck.lineNumber, c.linesRead);
    }
}

}  // namespace
