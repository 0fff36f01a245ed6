// alphasim-fit as a program: its messages for configurations it cannot use, and a short whole
// fit of the worked example that writes every result file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

struct FitRun {
    int status = -1;
    std::string out, err;
};

FitRun runFit(const fs::path& folder, const std::string& config)
{
    writeFile(folder, "fit.toml", config);
    const std::string command = "cd '" + folder.string() + "' && '" + ALPHASIM_FIT_BINARY +
                                "' fit.toml > out.txt 2> err.txt";
    const int raw = std::system(command.c_str());
    FitRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = readFile(folder / "out.txt");
    run.err = readFile(folder / "err.txt");
    return run;
}

fs::path exampleFolder()
{
    const fs::path folder = makeScratchFolder("fit-program");
    const fs::path example = fs::path(ALPHASIM_SOURCE_DIR) / "examples" / "fit-dead-layer";
    for (const char* name : {"deck", "pips450.det", "measured.n42"}) fs::copy_file(example / name, folder / name);
    copyDataFile(folder, "nuclides.xml");
    return folder;
}

const std::string exampleHead = R"(deck = "deck"
measured = "measured.n42"
window_keV = [4900.0, 5600.0]
decays = 20000
threads = 2
mc_seeds = 0
)";

TEST(FitProgram, BadConfigurationsStopWithTheKey)
{
    const fs::path folder = exampleFolder();
    const std::pair<std::string, std::string> cases[] = {
        {exampleHead + "[[parameter]]\nrecord = \"M19\"\nfield = 3\nmin = 0.0\nmax = 1.0\n",
         "alphasim-fit: parameter M19.3: record M19 has 2 fields, not 3\n"},
        {exampleHead + "[[parameter]]\nrecord = \"M21\"\nlayer = 1\nfield = 2\nmin = 0.0\nmax = 1.0\n",
         "alphasim-fit: parameter M21[1].2: the deck does not use record M21 of layer 1 (its answers skip it)\n"},
        {R"(deck = "deck"
measured = "measured.n42"
window_keV = [100.0, 200.0]
[[parameter]]
detector = "detFwhm"
min = 5.0
max = 30.0
)",
         "alphasim-fit: fit.toml: key 'window_keV' holds no counts of the measured spectrum\n"},
        {R"(deck = "deck"
measured = "missing.chn"
window_keV = [4900.0, 5600.0]
[[parameter]]
detector = "detFwhm"
min = 5.0
max = 30.0
)",
         "alphasim-fit: ERROR: spectrum file \"missing.chn\""},
    };
    for (const auto& [config, message] : cases) {
        const FitRun run = runFit(folder, config);
        EXPECT_EQ(run.status, 1) << config;
        EXPECT_EQ(run.err.substr(0, message.size()), message) << run.err;
    }
}

TEST(FitProgram, ShortFitWritesEveryResultAndSaysWhereItStopped)
{
    const fs::path folder = exampleFolder();
    const FitRun run = runFit(folder, exampleHead + R"(max_evaluations = 12
[[parameter]]
record = "M14"
field = 2
min = 0.05
max = 1.0
[[parameter]]
detector = "detDeadLayer"
min = 0.01
max = 0.5
)");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("stop = stopped at the cap of 12 evaluations before converging (raise max_evaluations)\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("evaluation 12: M14.2="), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("evaluation 13:"), std::string::npos);
    for (const char* key : {"deviance = ", "ndf = 347\n", "deviance_per_ndf = ", "evaluations = 12\n"}) {
        EXPECT_NE(run.out.find(key), std::string::npos) << key;
    }
    const fs::path out = folder / "fit-output";
    for (const char* name : {"fit-result.txt", "best.deck", "pips450.det", "nuclides.xml", "best-spectrum.n42",
                             "best-spectrum.dat", "fit.svg"}) {
        EXPECT_TRUE(fs::exists(out / name)) << name;
    }
    EXPECT_EQ(readFile(out / "fit-result.txt") + "Files written in fit-output: fit-result.txt, best.deck, pips450.det, "
                                                 "best-spectrum.n42, best-spectrum.dat, fit.svg\n",
              run.out);
    // The best deck and detector file repeat a run with alphasim.
    const ProgramResult again = runProgram(out, readFile(out / "best.deck"), {"--seed", "1"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(readFile(out / "fit.svg").rfind("<svg", 0), 0u);
}

}  // namespace
