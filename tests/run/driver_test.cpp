// The run driver: banner, finish, the files it creates and the CPU-time line.
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "common/run_state.h"
#include "input/deck_fixture.h"
#include "run/driver.h"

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

namespace fs = std::filesystem;

const fs::path runsFolder = fs::path(ALPHASIM_SOURCE_DIR) / "tests" / "runs";

/// Runs a committed whole-run case in-process, its deck's files in `read`, writing in `write`;
/// returns what it printed, masked as the case's stdout.txt.
std::string runInFolders(const std::string& deck, const RunFolders& folders,
                         std::optional<int> threads, const ChunkWatch& watch = {})
{
    RunState run;
    std::istringstream in(deck);
    std::string printed;
    run.deck.in = &in;
    run.console = bufferSink(printed);
    run.options.fixedSeed = 20261215;  // the cases' seed
    run.options.threads = threads;
    run.folders = folders;
    run.chunkMerged = watch;
    try {
        runSimulation(run);
    } catch (...) {
        // A run ended early leaves its files to its caller.
        for (std::FILE* file : {run.summaryFile, run.trackingFile})
            if (file != nullptr) std::fclose(file);
        throw;
    }
    return maskCpuTime(printed);
}

std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(Driver, RunFoldersReadTheDecksFilesInOneAndWriteTheRunsInTheOther)
{
    // Committed whole runs (tests/runs) in-process, as the Python module runs a deck: the same
    // report and the same files, byte for byte, all of them in the write folder.
    struct Case {
        const char* name;
        const char* expected;  // the variant of the case with these threads
        std::optional<int> threads;
    };
    for (const Case& c : {Case{"full-tracking", "expected", std::nullopt},
                          Case{"lognormal-particles", "expected", std::nullopt},
                          Case{"lognormal-particles", "threads/expected", 2}}) {
        SCOPED_TRACE(std::string(c.name) + " " + c.expected);
        const fs::path caseFolder = runsFolder / c.name;
        const fs::path read = makeScratchFolder("folders-read");
        const fs::path write = makeScratchFolder("folders-write");
        for (const auto& entry : fs::directory_iterator(caseFolder / "files"))
            fs::copy_file(entry.path(), read / entry.path().filename());
        for (const char* name : {"stopping.dat", "photoelAttData.dat", "nuclides.xml"})
            copyDataFile(read, name);
        const std::set<std::string> inputs = namesIn(read);
        const std::string printed =
            runInFolders(readFile(caseFolder / "deck"), {read, write, {}}, c.threads);

        const fs::path expected = caseFolder / c.expected;
        EXPECT_EQ(printed, readFile(expected / "stdout.txt"));
        std::set<std::string> files = namesIn(expected);
        for (const char* notAFile : {"stdout.txt", "stderr.txt", "status"}) files.erase(notAFile);
        EXPECT_EQ(namesIn(write), files);
        for (const std::string& name : files)
            EXPECT_EQ(readFile(write / name), readFile(expected / name)) << name;
        EXPECT_EQ(namesIn(read), inputs);
        fs::remove_all(read);
        fs::remove_all(write);
    }
}

TEST(Driver, DataFolderGivesWhatTheReadFolderLacksAndSaysSo)
{
    // The physics data and the library come from the data folder when the read folder has
    // none; each is named on a line of its own, as the program names its installed data.
    const fs::path caseFolder = runsFolder / "full-tracking";
    const fs::path read = makeScratchFolder("data-read");
    const fs::path write = makeScratchFolder("data-write");
    const fs::path data = fs::path(ALPHASIM_SOURCE_DIR) / "data";
    fs::copy_file(caseFolder / "files" / "det.dat", read / "det.dat");
    const std::string printed =
        runInFolders(readFile(caseFolder / "deck"), {read, write, data}, std::nullopt);
    for (const char* name : {"nuclides.xml", "photoelAttData.dat", "stopping.dat"}) {
        const std::string line =
            "Using " + (data / name).string() + " (no " + name + " in " + read.string() + ")\n";
        EXPECT_NE(printed.find(line), std::string::npos) << name;
    }
    EXPECT_EQ(readFile(write / "results.dat"), readFile(caseFolder / "expected" / "results.dat"));
    fs::remove_all(read);
    fs::remove_all(write);
}

TEST(Driver, ChunkWatchFollowsTheMergeAndMayEndTheRun)
{
    const fs::path caseFolder = runsFolder / "lognormal-particles";
    const fs::path read = makeScratchFolder("watch-read");
    const fs::path write = makeScratchFolder("watch-write");
    fs::copy_file(caseFolder / "files" / "det.dat", read / "det.dat");
    for (const char* name : {"stopping.dat", "photoelAttData.dat", "nuclides.xml"})
        copyDataFile(read, name);
    const std::string deck = readFile(caseFolder / "deck");
    // 4000 decays: one chunk below decayChunkSize; 10000 decays: three, told in turn.
    std::vector<std::pair<long long, long long>> told;
    const ChunkWatch note = [&told](long long done, long long total) {
        told.emplace_back(done, total);
    };
    runInFolders(withRecord(deck, "M28", "10000"), {read, write, {}}, 2, note);
    EXPECT_EQ(told, (std::vector<std::pair<long long, long long>>{
                        {4096, 10000}, {8192, 10000}, {10000, 10000}}));

    // A watch that throws ends the run there, before the report and its files.
    struct Cancelled {};
    fs::remove_all(write);
    fs::create_directories(write);
    EXPECT_THROW(
        runInFolders(deck, {read, write, {}}, 1, [](long long, long long) { throw Cancelled{}; }),
        Cancelled);
    EXPECT_FALSE(fs::exists(write / "results.dat"));
    fs::remove_all(read);
    fs::remove_all(write);
}

}  // namespace
