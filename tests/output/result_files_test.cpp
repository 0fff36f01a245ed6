// results.dat and position.dat.
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "output/output.h"

#include "support/run_program.h"
#include "support/stops.h"

namespace {

namespace fs = std::filesystem;

// Same newline split as in the other output tests, with no empty last entry.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Each row gives the bin's upper edge, channel*w, and its centre, (channel - 0.5)*w, both in MeV
// to four decimals, then the count. The count takes a space and seven columns, so the eight-digit
// 12345678 prints as asterisks.
TEST(ResultsFile, EveryChannelWithEdgeAndCentreInMeV)
{
    const fs::path folder = makeScratchFolder("results");
    const std::vector<int> spectrum = {0, 12, 1234567, 0, 0, 12345678};
    std::string console;
    writeResultsFile(folder, spectrum, 2.5f, bufferSink(console));
    EXPECT_EQ(console, "File results.dat written\n");
    const std::vector<std::string> expected = {
        "    0.0025    0.0037       0",  // 3.75 keV is 0.00375 MeV, held as 0.0037499999
        "    0.0050    0.0063      12",  // 6.25 keV
        "    0.0075    0.0088 1234567",
        "    0.0100    0.0113       0",  // 11.25 keV: 0.01125 held as 0.0112500004
        "    0.0125    0.0137       0", "    0.0150    0.0162 *******",
    };
    EXPECT_EQ(splitLines(readFile(folder / "results.dat")), expected);
    fs::remove_all(folder);
}

TEST(ResultsFile, ChannelLineMatchesTheConsoleLayout)
{
    // Channel 5486 with 1 keV bins: upper edge 5.4860 MeV, centre 5.4865 MeV. The row is 10 + 10 +
    // 8 = 28 characters, the same width as a console listing line.
    EXPECT_EQ(channelLine(1, 1.0f, 0), "    0.0010    0.0015       0");
    EXPECT_EQ(channelLine(5486, 1.0f, 4711), "    5.4860    5.4865    4711");
    EXPECT_EQ(channelLine(5486, 1.0f, 4711).size(), 28u);
}

TEST(PositionFile, RowsWithRadialDistanceAndTheTenThousandRowCap)
{
    const fs::path folder = makeScratchFolder("position");
    // Rows hold x, y, the radial distance sqrt(x^2 + y^2) and then z. Three 9-wide fields are
    // followed by a space and an 8-wide depth, 36 characters in all. For example (3, 4) gives r =
    // 5, and (0.5, -1.25) gives sqrt(1.8125) = 1.3463.
    std::vector<std::array<float, 3>> coords(12000, {0.5f, -1.25f, 2.0f});
    coords[0] = {3.0f, 4.0f, 12.5f};
    coords[1] = {-3.0f, 0.0f, 1000.0f};  // depths of 1000 um or more overflow f(8.4)
    coords[2] = {0.0f, 0.0f, 999.9999f};
    std::string console;
    // 12000 coordinates and 11000 decays left still give only 10000 rows.
    writePositionFile(folder, coords, 11000, bufferSink(console));
    EXPECT_EQ(console, "File position.dat written\n");
    const std::vector<std::string> lines = splitLines(readFile(folder / "position.dat"));
    ASSERT_EQ(lines.size(), 10000u);
    EXPECT_EQ(lines[0], "   3.0000   4.0000   5.0000  12.5000");
    EXPECT_EQ(lines[1], "  -3.0000   0.0000   3.0000 ********");
    EXPECT_EQ(lines[2], "   0.0000   0.0000   0.0000 999.9999");
    EXPECT_EQ(lines[9999], "   0.5000  -1.2500   1.3463   2.0000");
    EXPECT_EQ(lines[0].size(), 36u);

    // Fewer decays than the cap: one row per decay left.
    writePositionFile(folder, coords, 3, noLines);
    EXPECT_EQ(splitLines(readFile(folder / "position.dat")).size(), 3u);
    fs::remove_all(folder);
}

TEST(ResultFilesStops, UncreatableFilesNameTheFile)
{
    // Both writers stop with a message that names the file they could not create.
    const fs::path missing = fs::temp_directory_path() / "alphasim-no-such-folder" / "deeper";
    EXPECT_THAT(stopText([&] { writeResultsFile(missing, std::vector<int>(3), 1.0f, noLines); }),
                testing::ContainsRegex("ERROR: cannot create file .*deeper/results.dat"));
    EXPECT_THAT(stopText([&] {
                    writePositionFile(missing, std::vector<std::array<float, 3>>(3), 3, noLines);
                }),
                testing::ContainsRegex("ERROR: cannot create file .*deeper/position.dat"));
}

}  // namespace
