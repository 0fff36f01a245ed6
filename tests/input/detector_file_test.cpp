// The detector description file: values, corrections, reciprocal slopes and the stops.
#include <filesystem>
#include <gtest/gtest.h>

#include "common/fields.h"
#include "input/deck_fixture.h"
#include "input/detector_file.h"

#include "support/run_program.h"
#include "support/stops.h"

namespace {

using namespace deckfixture;

// Writes the given text to x.det in a fresh scratch folder, sends the reader's console output into
// printed, and reads the file at construction. The destructor deletes the folder. folder is
// declared first, so it exists before the constructor body writes into it.
struct DetectorRead {
    std::filesystem::path folder = makeScratchFolder("detector");
    DetectorParameters detector;
    DetectorFile file;
    std::string printed;

    explicit DetectorRead(const std::string& text)
    {
        writeFile(folder, "x.det", text);
        file.reader.console = bufferSink(printed);
        // The path is padded to fileNameLength here, while the stop tests below pass it unpadded.
        readDetectorFile(padText((folder / "x.det").string(), fileNameLength), detector, file);
    }
    ~DetectorRead() { std::filesystem::remove_all(folder); }
};

// Reading leaves the three lambdas as raw slopes and the stream open. finishDetectorFile closes
// the stream and replaces each slope with its reciprocal, so 2, 10 and 50 become 0.5, 0.1 and
// 1/50. Record 8's dead layer also appears at detectorElementParameters[11].
TEST(DetectorFile, ReadsTheEightRecordsAndLeavesTheFileOpen)
{
    DetectorRead d(baseDetector());
    EXPECT_EQ(d.printed, "");
    EXPECT_EQ(d.detector.detectorName, padText("PIPS 450", fileNameLength));
    EXPECT_EQ(d.detector.detRadius, 12.0f);
    EXPECT_EQ(d.detector.detFwhm, 15.0f);
    EXPECT_EQ(d.detector.lambda1, 2.0f);
    EXPECT_EQ(d.detector.lambda2, 10.0f);
    EXPECT_EQ(d.detector.lambda3, 50.0f);
    EXPECT_EQ(d.detector.totalFraction, 0.2f);
    EXPECT_EQ(d.detector.slowFraction, 0.5f);
    EXPECT_EQ(d.detector.slowestFraction, 0.1f);
    EXPECT_EQ(d.detector.detDeadLayer, 0.05f);
    EXPECT_EQ(d.detector.detectorElementParameters[11], 0.05f);
    EXPECT_EQ(d.detector.detZ, 14);
    EXPECT_EQ(d.detector.detA, 28);
    EXPECT_EQ(d.detector.detThick, 300.0f);
    EXPECT_TRUE(d.file.stream.is_open());
    finishDetectorFile(d.detector, d.file);
    EXPECT_FALSE(d.file.stream.is_open());
    EXPECT_EQ(d.detector.lambda1, 0.5f);
    EXPECT_EQ(d.detector.lambda2, 0.1f);
    EXPECT_EQ(d.detector.lambda3, 1.0f / 50.0f);
}

// Without quotes, the name in record 1 stops at the first space, so "PIPS 450 mm2" is kept as
// "PIPS".
TEST(DetectorFile, UnquotedNameKeepsItsFirstWordOnly)
{
    DetectorRead d(baseDetector({{"1", "PIPS 450 mm2"}}));
    EXPECT_EQ(d.detector.detectorName, padText("PIPS", fileNameLength));
}

// With record 4 as "0 0 5", each zero slope prints its own warning and is raised to a minimum.
// After inversion the minimum reads as 1e8, and 5 becomes 0.2.
TEST(DetectorFile, ZeroSlopesAreRaisedToTheMinimumBeforeInversion)
{
    DetectorRead d(baseDetector({{"4", "0 0 5"}}));
    EXPECT_EQ(d.printed, " Warning: detector response slope set to minimum value (lambda1)\n"
                         " Warning: detector response slope set to minimum value (lambda2)\n");
    finishDetectorFile(d.detector, d.file);
    EXPECT_EQ(d.detector.lambda1, 1e8f);
    EXPECT_EQ(d.detector.lambda2, 1e8f);
    EXPECT_EQ(d.detector.lambda3, 0.2f);
}

// 1e6 mm is accepted exactly; it is the bound that the huge.det message quotes.
TEST(DetectorFile, AKilometreIsTheLargestRadius)
{
    DetectorRead d(baseDetector({{"2", "1e6"}}));
    EXPECT_EQ(d.detector.detRadius, 1.0e6f);
}

TEST(DetectorFile, CorrectedValues)
{
    // Negative values are pulled up to zero rather than stopping the read: FWHM -0.5, fractions
    // -0.1 and -0.3, dead layer -2 and thickness -1 all read back as 0, while the in-range 0.5 is
    // kept.
    DetectorRead d(baseDetector({{"3", "-0.5"}, {"5", "-0.1 0.5 -0.3"}, {"6", "-2"}, {"8", "-1"}}));
    EXPECT_EQ(d.detector.detFwhm, 0.0f);
    EXPECT_EQ(d.detector.totalFraction, 0.0f);
    EXPECT_EQ(d.detector.slowFraction, 0.5f);
    EXPECT_EQ(d.detector.slowestFraction, 0.0f);
    EXPECT_EQ(d.detector.detDeadLayer, 0.0f);
    EXPECT_EQ(d.detector.detectorElementParameters[11], 0.0f);  // the corrected dead layer
    EXPECT_EQ(d.detector.detThick, 0.0f);
}

TEST(DetectorFileStops, Stops)
{
    const auto folder = makeScratchFolder("detector-stop");
    // An empty text writes no file, which is how the missing.det case gets its open error.
    // stopText catches the stop message of each read.
    const auto read = [&](const std::string& name, const std::string& text) {
        if (!text.empty()) writeFile(folder, name, text);
        DetectorParameters detector;
        DetectorFile file;
        readDetectorFile((folder / name).string(), detector, file);
    };
    EXPECT_THAT(stopText([&] {
                    read("zero.det", baseDetector({{"2", "0"}}));
                }),
                testing::ContainsRegex("^Detector radius must be positive$"));
    EXPECT_THAT(stopText([&] {
                    read("negative.det", baseDetector({{"2", "-1"}}));
                }),
                testing::ContainsRegex("^Detector radius must be positive$"));
    EXPECT_THAT(stopText([&] {
                    read("huge.det", baseDetector({{"2", "3e38"}}));
                }),
                testing::ContainsRegex("^ERROR: detector file \".*/huge.det\", record 2 "
                                       "\\(detRadius\\): a radius of 3e\\+38 mm is "
                                       "no detector's; at most 1e\\+06 mm$"));
    EXPECT_THAT(
        stopText([&] { read("missing.det", ""); }),
        testing::ContainsRegex(
            "^ERROR: cannot open detector file \".*/missing.det\": No such file or directory$"));
    // The file holds only records 1 and 2, so the stop names record 3.
    EXPECT_THAT(stopText([&] { read("short.det", "\"d\"\n12\n"); }),
                testing::ContainsRegex(
                    "^ERROR: detector file \".*/short.det\" ended before record 3 \\(detFwhm\\)$"));
    // Record 4 has two values and the records after it are blank, so the read runs out while
    // looking for the third slope.
    EXPECT_THAT(stopText([&] {
                    read("slopes.det",
                         baseDetector({{"4", "1 2"}, {"5", ""}, {"6", ""}, {"7", ""}, {"8", ""}}));
                }),
                testing::ContainsRegex(
                    "^ERROR: detector file \".*/slopes.det\" ended in record 4 \\(lambda3\\)$"));
    std::filesystem::remove_all(folder);
}

}  // namespace
