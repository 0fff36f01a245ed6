// Where the physics data files are found.
#include <filesystem>
#include <gtest/gtest.h>

#include "common/data_files.h"

#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

TEST(DataFiles, TheWorkingDirectoryComesFirstThenTheDataFolder)
{
    const fs::path scratch = makeScratchFolder("data-files");
    const fs::path example = fs::path(ALPHASIM_SOURCE_DIR) / "examples" / "pu239-electroplated";
    for (const auto& entry : fs::directory_iterator(example))
        fs::copy_file(entry.path(), scratch / entry.path().filename());
    copyDataFile(scratch, "nuclides.xml");
    const std::string deck = readFile(scratch / "deck");

    // Neither data file in the working directory: the build tree's data folder is used, and said
    // so.
    ProgramResult fallback = runProgram(scratch, deck, {"--seed", "1"});
    EXPECT_EQ(fallback.status, 0) << fallback.err;
    const std::string data = (fs::path(ALPHASIM_SOURCE_DIR) / "data").string();
    EXPECT_NE(fallback.out.find("Using " + data +
                                "/stopping.dat (no stopping.dat in the working directory)\n"),
              std::string::npos);
    EXPECT_NE(
        fallback.out.find("Using " + data +
                          "/photoelAttData.dat (no photoelAttData.dat in the working directory)\n"),
        std::string::npos);

    // With its own copies the run reads them silently, and the results are the same.
    copyDataFile(scratch, "stopping.dat");
    copyDataFile(scratch, "photoelAttData.dat");
    const std::string fallbackResults = readFile(scratch / "results.dat");
    ProgramResult local = runProgram(scratch, deck, {"--seed", "1"});
    EXPECT_EQ(local.status, 0);
    EXPECT_EQ(local.out.find("(no "), std::string::npos);
    EXPECT_EQ(readFile(scratch / "results.dat"), fallbackResults);
    fs::remove_all(scratch);
}

TEST(DataFiles, AMissingFileIsLeftToTheCallerToReport)
{
    std::string lines;
    EXPECT_EQ(locateDataFile("no-such-data-file.dat", bufferSink(lines)), "no-such-data-file.dat");
    EXPECT_EQ(lines, "");
}

}  // namespace
