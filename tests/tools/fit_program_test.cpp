// alphasim-fit as a program: its messages for configurations it cannot use, and a short whole
// fit of the worked example that writes every result file.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <toml++/toml.h>

#include "support/n42_schema.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

// The outcome of one alphasim-fit run: its exit status (-1 when it did not exit normally) and both
// captured streams.
struct FitRun {
    int status = -1;
    std::string out, err;
};

// Writes config as fit.toml and runs the fit binary with the folder as working directory; options
// go into the command unquoted, so they can hold several words.
FitRun runFit(const fs::path& folder, const std::string& config, const std::string& options = {})
{
    writeFile(folder, "fit.toml", config);
    const std::string command = "cd '" + folder.string() + "' && '" + ALPHASIM_FIT_BINARY + "' " +
                                options + " fit.toml > out.txt 2> err.txt";
    const int raw = std::system(command.c_str());
    FitRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = readFile(folder / "out.txt");
    run.err = readFile(folder / "err.txt");
    return run;
}

// A fresh scratch folder with the worked example's deck, detector file and measured spectrum plus
// the shipped nuclide library; it is not removed, so result files can be inspected after a
// failure.
fs::path exampleFolder()
{
    const fs::path folder = makeScratchFolder("fit-program");
    const fs::path example = fs::path(ALPHASIM_SOURCE_DIR) / "examples" / "fit-dead-layer";
    for (const char* name : {"deck", "pips450.det", "measured.n42"})
        fs::copy_file(example / name, folder / name);
    copyDataFile(folder, "nuclides.xml");
    return folder;
}

// The head shared by most configurations; it ends in a newline so [[parameter]] tables can be
// appended, and mc_seeds = 0 leaves the Monte Carlo part of the uncertainty out.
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
    // Each case pairs a configuration with the start of the standard error it must give; only the
    // start is compared, so the missing file's message may go on with the reader's own text.
    const std::pair<std::string, std::string> cases[] = {
        {exampleHead + "[[parameter]]\nrecord = \"M19\"\nfield = 3\nmin = 0.0\nmax = 1.0\n",
         "alphasim-fit: parameter M19.3: record M19 has 2 fields, not 3\n"},
        // A bound the deck reader refuses is refused before the fit starts.
        {exampleHead + "[[parameter]]\nrecord = \"M19\"\nfield = 2\nmin = 0.0\nmax = 1.0\n",
         "alphasim-fit: fit.toml: parameter 1 (M19.2) key 'min' = 0: the deck refuses it: deck: "
         "ERROR (IERR 110): "
         "expdist: halfdepth must be positive!\n"},
        {exampleHead +
             "[[parameter]]\nrecord = \"M21\"\nlayer = 1\nfield = 2\nmin = 0.0\nmax = 1.0\n",
         "alphasim-fit: parameter M21[1].2: the deck does not use record M21 of layer 1 (its "
         "answers skip it)\n"},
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
    // Three bare counts make a spectrum with no energy calibration.
    writeFile(folder, "counts.txt", "12\n30\n41\n");
    const std::string noCalibration = R"(deck = "deck"
measured = "counts.txt"
window_keV = [4900.0, 5600.0]
[[parameter]]
detector = "detFwhm"
min = 5.0
max = 30.0
)";
    // Checked apart from the cases because its whole message is compared, not just its start.
    const FitRun uncalibrated = runFit(folder, noCalibration);
    EXPECT_EQ(uncalibrated.status, 1);
    // Three counts hold no peak to find a calibration from.
    EXPECT_EQ(
        uncalibrated.err,
        "alphasim-fit: fit.toml: key 'measured': \"counts.txt\" has no energy calibration and "
        "none was found from its peaks (no peak stands out of its counts by 5 standard "
        "deviations); give one with key 'calibration' = [c0, c1] (keV at a channel's lower "
        "edge)\n");
    // Every case writes fit.toml over the last one in the same folder.
    for (const auto& [config, message] : cases) {
        const FitRun run = runFit(folder, config);
        EXPECT_EQ(run.status, 1) << config;
        // When err is shorter than the message, substr gives all of err and the comparison fails.
        EXPECT_EQ(run.err.substr(0, message.size()), message) << run.err;
    }
}

TEST(FitProgram, ShortFitWritesEveryResultAndSaysWhereItStopped)
{
    const fs::path folder = exampleFolder();
    // Two parameters and a cap of 12 evaluations stop the fit before it converges;
    // --simulation-log asks for simulation.log.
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
)",
                              "--simulation-log");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("stop = stopped at the cap of 12 evaluations before converging (raise "
                           "max_evaluations)\n"),
              std::string::npos)
        << run.out;
    // Progress goes to standard error one line per evaluation; seeing evaluation 12 and no
    // evaluation 13 shows the cap is counted exactly.
    EXPECT_NE(run.err.find("evaluation 12: M14.2="), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("evaluation 13:"), std::string::npos);
    for (const char* key : {"deviance = ", "ndf = 347\n", "deviance_expected = ", "p_value = ",
                            "evaluations = 12\n", "decays = 20000\n"}) {
        EXPECT_NE(run.out.find(key), std::string::npos) << key;
    }
    // The parameters say what they are; without refits there is no Monte Carlo part.
    EXPECT_NE(run.out.find("not estimated  no        source thickness (um)\n"), std::string::npos)
        << run.out;
    // The correlation header names the parameters in configuration order: a deck field as
    // record.field, a detector parameter by its key.
    EXPECT_NE(run.out.find("\ncorrelation               M14.2 detDeadLayer\n"), std::string::npos)
        << run.out;
    const fs::path out = folder / "fit-output";
    for (const char* name :
         {"fit-result.txt", "fit-result.toml", "best.deck", "pips450.det", "nuclides.xml",
          "best-spectrum.n42", "best-spectrum.dat", "fit.svg", "simulation.log"}) {
        EXPECT_TRUE(fs::exists(out / name)) << name;
    }
    // Standard output is the table file followed by one line naming the written files;
    // nuclides.xml, though present in fit-output, is not named there.
    EXPECT_EQ(readFile(out / "fit-result.txt") +
                  "Files written in fit-output: fit-result.txt, fit-result.toml, best.deck, "
                  "pips450.det, best-spectrum.n42, best-spectrum.dat, fit.svg, simulation.log\n",
              run.out);
    // The simulations' lines, each once however many evaluations said it; none on the table.
    std::vector<std::string> logLines;
    std::istringstream log(readFile(out / "simulation.log"));
    for (std::string line; std::getline(log, line);) logLines.push_back(line);
    // Lines are compared whole, so the trailing spaces after Am-241 are part of what must appear
    // once.
    for (const char* line : {"Nuclide: Am-241    ", "Alpha line found at 5485.5601, yield 0.8480",
                             "Entering loop over particles..."})
        EXPECT_EQ(std::count(logLines.begin(), logLines.end(), line), 1) << line;
    // After sorting, equal lines sit side by side, so finding no equal adjacent pair means no line
    // of the log repeats at all.
    std::vector<std::string> sorted = logLines;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    // The simulations' lines go to the log, not to standard output.
    EXPECT_EQ(run.out.find("Entering loop"), std::string::npos);
    EXPECT_EQ(n42SchemaViolations(readFile(out / "best-spectrum.n42")), std::vector<std::string>{});

    // The result for programs: every key, with the values of the table.
    const toml::table result = toml::parse_file((out / "fit-result.toml").string());
    std::vector<std::string> keys;
    for (const auto& [key, value] : result) keys.emplace_back(key.str());
    std::sort(keys.begin(), keys.end());
    // Keys are sorted first so the comparison does not depend on the table's iteration order.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "correlation", "correlation_names", "decays", "deviance",
                        "deviance_expected", "deviance_expected_sd", "efficiency", "evaluations",
                        "ndf", "p_value", "parameter", "scale", "stop", "transports", "warnings"}));
    EXPECT_EQ(result["ndf"].value<long long>(), 347);
    const toml::array& names = *result["correlation_names"].as_array();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].value<std::string>(), "M14.2");
    EXPECT_EQ(names[1].value<std::string>(), "detDeadLayer");
    EXPECT_EQ(result["evaluations"].value<long long>(), 12);
    EXPECT_EQ(result["stop"].value<std::string>(),
              "stopped at the cap of 12 evaluations before converging (raise max_evaluations)");
    EXPECT_TRUE(result["warnings"].as_array()->empty());
    const toml::array& parameters = *result["parameter"].as_array();
    ASSERT_EQ(parameters.size(), 2u);
    const toml::table& first = *parameters[0].as_table();
    std::vector<std::string> parameterKeys;
    for (const auto& [key, value] : first) parameterKeys.emplace_back(key.str());
    std::sort(parameterKeys.begin(), parameterKeys.end());
    EXPECT_EQ(parameterKeys, (std::vector<std::string>{"at_bound", "best", "name", "sigma",
                                                       "sigma_mc", "sigma_stat"}));
    EXPECT_EQ(first["name"].value<std::string>(), "M14.2");
    // With mc_seeds = 0 there is no Monte Carlo part, so sigma_mc is NaN and sigma equals the
    // statistical part alone.
    EXPECT_TRUE(std::isnan(*first["sigma_mc"].value<double>()));
    EXPECT_EQ(*first["sigma"].value<double>(), *first["sigma_stat"].value<double>());
    // The table prints five figures of the same value.
    char best[32];
    // The row is the name padded to 18 columns, then the value right-aligned in 13: a best of
    // 0.123456 prints as "0.12346", preceded by 6 spaces.
    std::snprintf(best, sizeof best, "%.5g", *first["best"].value<double>());
    EXPECT_NE(run.out.find("\nM14.2" + std::string(18 - 5, ' ') +
                           std::string(13 - std::strlen(best), ' ') + best),
              std::string::npos)
        << best;
    const toml::array& correlation = *result["correlation"].as_array();
    ASSERT_EQ(correlation.size(), 2u);
    // The diagonal is exactly 1, the matrix is symmetric and the off-diagonal term lies within
    // [-1, 1].
    EXPECT_EQ(correlation[0].as_array()->at(0).value<double>(), 1.0);
    const double c01 = *correlation[0].as_array()->at(1).value<double>();
    EXPECT_EQ(c01, *correlation[1].as_array()->at(0).value<double>());
    EXPECT_LE(std::fabs(c01), 1.0);
    // The best deck and detector file repeat a run with alphasim.
    const ProgramResult again = runProgram(out, readFile(out / "best.deck"), {"--seed", "1"});
    EXPECT_EQ(again.status, 0) << again.err;
    // rfind from position 0 only looks at the start, so this checks that the file begins with
    // "<svg".
    EXPECT_EQ(readFile(out / "fit.svg").rfind("<svg", 0), 0u);
}

}  // namespace

namespace {

// What the readers warn about reaches the user: the measured file's reader (two spectra in one
// N42 file, of which one is read), the deck's, the detector file's and the nuclide library's, on
// standard error as soon as they are known, and in the table and fit-result.toml.
TEST(FitProgram, EveryReaderWarningIsShownAndKept)
{
    const fs::path folder = exampleFolder();
    std::string n42 = readFile(folder / "measured.n42");
    // The first spectrum, found by its indentation and id, is copied with the id "second" and
    // inserted right after itself, so two.n42 holds two spectra and only the first is read.
    const std::size_t begin = n42.find("    <Spectrum id=\"spectrum\"");
    const std::size_t end = n42.find("</Spectrum>\n", begin) + std::strlen("</Spectrum>\n");
    ASSERT_NE(begin, std::string::npos);
    std::string second = n42.substr(begin, end - begin);
    // 13 is the length of id="spectrum".
    second.replace(second.find("id=\"spectrum\""), 13, "id=\"second\"");
    n42.insert(end, second);
    writeFile(folder, "two.n42", n42);
    std::string deck = readFile(folder / "deck");
    // The replacement has the same 22 characters, keeping the deck's columns; a third M14 field of
    // 0.01 instead of 0 brings the convex-source warning expected below.
    deck.replace(deck.find("6.5 0.2 0          M14"), 22, "6.5 0.2 0.01       M14");
    writeFile(folder, "deck", deck);
    std::string detector = readFile(folder / "pips450.det");
    // The replacement has the same 12 characters; the third value turns negative, which the
    // detector reader warns about and sets to zero.
    detector.replace(detector.find("0.3 0.5 0.1 "), 12, "0.3 0.5 -0.1");
    writeFile(folder, "pips450.det", detector);
    // A sign after the digits: the library reader warns and reads the same energy.
    std::string library = readFile(folder / "nuclides.xml");
    const std::string energy = "<lineEnergy>5485.56</lineEnergy>";
    ASSERT_NE(library.find(energy), std::string::npos);
    library.replace(library.find(energy), energy.size(), "<lineEnergy>5485.56+</lineEnergy>");
    writeFile(folder, "nuclides.xml", library);

    // One detector parameter, four evaluations and no --simulation-log.
    const FitRun run = runFit(folder, R"(deck = "deck"
measured = "two.n42"
window_keV = [4900.0, 5600.0]
decays = 20000
mc_seeds = 0
max_evaluations = 4
[[parameter]]
detector = "detFwhm"
min = 5.0
max = 40.0
)");
    ASSERT_EQ(run.status, 0) << run.err;
    // Without --simulation-log the simulations' lines are written nowhere.
    EXPECT_FALSE(fs::exists(folder / "fit-output" / "simulation.log"));
    EXPECT_EQ(run.out.find("Entering loop"), std::string::npos);
    EXPECT_EQ(run.err.find("Entering loop"), std::string::npos);
    // The warnings are expected in this order, which is also the order fit-result.toml must keep.
    const std::vector<std::string> warnings = {
        "two.n42: the file holds 2 spectra; the first (id \"spectrum\") is read",
        "deck: *** Use convex source if thickness fluctuations are needed ***",
        "detector file \"pips450.det\": Warning: detector parameter slowestFraction < 0, set to "
        "zero",
        "nuclide library \"nuclides.xml\", Am-241: WARNING (IWARN 107): plus sign in dubious "
        "place in library!",
    };
    const std::string table = readFile(folder / "fit-output" / "fit-result.txt");
    for (const std::string& w : warnings) {
        EXPECT_NE(run.err.find("alphasim-fit: warning: " + w + "\n"), std::string::npos)
            << w << "\n"
            << run.err;
        EXPECT_NE(table.find("\nwarning: " + w + "\n"), std::string::npos) << w;
    }
    // Before the first evaluation, so that a long fit shows them at once.
    EXPECT_LT(run.err.find("alphasim-fit: warning: "), run.err.find("evaluation 1:"));
    const toml::table result =
        toml::parse_file((folder / "fit-output" / "fit-result.toml").string());
    std::vector<std::string> kept;
    for (const auto& w : *result["warnings"].as_array()) kept.push_back(*w.value<std::string>());
    EXPECT_EQ(kept, warnings);
}

}  // namespace
