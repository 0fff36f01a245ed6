// The run driver: banner, finish, the files it creates and the CPU-time line.
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>

#include "input/deck_fixture.h"

#include "support/run_program.h"

namespace {

using namespace deckfixture;

struct DriverRun {
    std::filesystem::path folder = makeScratchFolder("driver");
    ProgramResult result;

    explicit DriverRun(const std::string& deck, const std::vector<std::string>& args = {})
    {
        writeFile(folder, "test.det", baseDetector());
        for (const char* name : {"stopping.dat", "photoelAttData.dat", "nuclides.xml"})
            copyDataFile(folder, name);
        writeFile(folder, "summary.txt", "left over from an earlier run\n");
        writeFile(folder, "tracking.dat", "old tracks\n");
        result = runProgram(folder, deck, args);
    }
    ~DriverRun() { std::filesystem::remove_all(folder); }
};

TEST(Driver, DecliningEstimateAndSimulationPrintsBannerAndFinishOnly)
{
    DriverRun run("n\nn\n");
    EXPECT_EQ(maskCpuTime(run.result.out), bannerLines + finishLines);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.status, 0);
    // Nothing was created or replaced.
    EXPECT_EQ(readFile(run.folder / "summary.txt"), "left over from an earlier run\n");
}

TEST(Driver, CpuTimeLineHasTwoFixedFields)
{
    DriverRun run("n\nn\n");
    static const std::regex cpu(
        R"((^|\n)CPU time: ( *[0-9]+\.[0-9]{4}) s \(( *[0-9]+\.[0-9]{4}) min\)\n$)");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(run.result.out, match, cpu)) << run.result.out;
    EXPECT_EQ(match[2].length(), 10);
    EXPECT_EQ(match[3].length(), 10);
}

TEST(Driver, EstimateBlockThenDeclinedSimulationEndsNormally)
{
    DriverRun run("y\ny\n0 0\n10 5\n1\nn\n");
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.status, 0);
    EXPECT_TRUE(maskCpuTime(run.result.out).starts_with(bannerLines));
    EXPECT_TRUE(maskCpuTime(run.result.out).ends_with(finishLines));
}

TEST(Driver, SimulationReplacesTheSummaryFile)
{
    DriverRun run(baseDeck(), {"--seed", "750"});
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_TRUE(std::filesystem::exists(run.folder / "summary.txt"));
    EXPECT_EQ(readFile(run.folder / "summary.txt"), "");
    // No full tracking asked for: tracking.dat is left alone.
    EXPECT_EQ(readFile(run.folder / "tracking.dat"), "old tracks\n");
}

TEST(Driver, TrackingFileOnlyWithFullTrackingAndLowerCaseCoincidences)
{
    struct Case {
        const char* coincidences;
        const char* tracking;
        bool created;
    };
    for (const Case& c :
         {Case{"y", "0 1", true}, Case{"Y", "0 1", false}, Case{"y", "0 0", false}}) {
        SCOPED_TRACE(std::string(c.coincidences) + " / " + c.tracking);
        DriverRun run(baseDeck({{"M32", c.coincidences}, {"M38", c.tracking}}));
        EXPECT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(readFile(run.folder / "tracking.dat"), c.created ? "" : "old tracks\n");
    }
}

TEST(Driver, StopsKeepFilesAlreadyCreated)
{
    // The summary file is created after M45; a stop before it leaves the old one.
    DriverRun early(baseDeck({{"M31", "0.01"}}));
    EXPECT_EQ(early.result.status, 1);
    EXPECT_EQ(readFile(early.folder / "summary.txt"), "left over from an earlier run\n");
}

TEST(Driver, ExampleDeckIsReadWithoutComplaint)
{
    // The example's annotated deck and detector file must read cleanly: every comment sits
    // after the values of its record.
    const auto folder = makeScratchFolder("example");
    const std::filesystem::path example =
        std::filesystem::path(ALPHASIM_SOURCE_DIR) / "examples" / "am241-air-filter";
    for (const auto& entry : std::filesystem::directory_iterator(example))
        std::filesystem::copy_file(entry.path(), folder / entry.path().filename());
    for (const char* name : {"stopping.dat", "photoelAttData.dat", "nuclides.xml"})
        copyDataFile(folder, name);
    const ProgramResult result = runProgram(folder, readFile(example / "deck"), {"--seed", "1"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(maskCpuTime(result.out).starts_with(bannerLines));
    EXPECT_EQ(result.out.find("arning"), std::string::npos) << result.out;
    EXPECT_TRUE(std::filesystem::exists(folder / "summary.txt"));
    std::filesystem::remove_all(folder);
}

TEST(Driver, SeedOptionIsChecked)
{
    DriverRun bad("n\nn\n", {"--seed", "x"});
    EXPECT_EQ(bad.result.status, 2);
    EXPECT_EQ(bad.result.out, "");
    EXPECT_EQ(bad.result.err,
              "alphasim: --seed takes a whole number from 0 to 4294967295, not 'x'\n");
}

}  // namespace
