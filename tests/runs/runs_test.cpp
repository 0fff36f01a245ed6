// Whole runs with a fixed seed, compared byte for byte with their committed results.
//
// Each folder under tests/runs/ holds a `deck`, optionally `args` (command-line options, default
// "--seed 20261215") and `files/` (detector file, library...), and `expected/` with the masked
// standard output, standard error, exit status and every file the run wrote. A folder `threads/`
// beside them runs the same deck once more with its own `args` (a run in chunks) against its own
// `expected/`: that pins the chunked answer itself, not only its agreement across thread
// counts. The expected results are only ever rewritten on purpose, by tests/runs/regenerate.sh.
//
// The same cases run once more in this process, with the run's lines going to a buffer and a
// receiver instead of standard output: a program that takes the lines as values gets what the
// command line prints.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>

#include "common/console.h"
#include "common/run_state.h"
#include "common/stop.h"
#include "run/driver.h"

#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

const fs::path runsFolder = fs::path(ALPHASIM_SOURCE_DIR) / "tests" / "runs";
const std::set<std::string> inputNames = {"deck.in",      "stdout.txt",         "stderr.txt",
                                          "stopping.dat", "photoelAttData.dat", "nuclides.xml"};

std::vector<std::string> caseNames()
{
    std::vector<std::string> names;
    if (!fs::is_directory(runsFolder)) return names;
    for (const auto& entry : fs::directory_iterator(runsFolder)) {
        if (!entry.is_directory() || !fs::exists(entry.path() / "deck")) continue;
        names.push_back(entry.path().filename().string());
        if (fs::exists(entry.path() / "threads" / "args"))
            names.push_back(names.back() + "/threads");
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> splitArgs(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> args;
    std::string arg;
    while (in >> arg) args.push_back(arg);
    return args;
}

class WholeRun : public testing::TestWithParam<std::string> {};

TEST_P(WholeRun, MatchesItsCommittedResults)
{
    // "name" or "name/threads": the deck and files of the case, the args and results of the
    // variant.
    const std::string name = GetParam();
    const fs::path caseFolder = runsFolder / name.substr(0, name.find('/'));
    const fs::path variantFolder = runsFolder / name;
    std::string scratchName = "run-" + name;
    std::replace(scratchName.begin(), scratchName.end(), '/', '-');
    const fs::path scratch = makeScratchFolder(scratchName);
    for (const char* data : {"stopping.dat", "photoelAttData.dat", "nuclides.xml"})
        copyDataFile(scratch, data);
    std::set<std::string> inputs = inputNames;
    if (fs::is_directory(caseFolder / "files")) {
        for (const auto& entry : fs::directory_iterator(caseFolder / "files")) {
            fs::copy_file(entry.path(), scratch / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
            inputs.insert(entry.path().filename().string());
        }
    }
    std::string args = "--seed 20261215";
    if (fs::exists(variantFolder / "args")) args = readFile(variantFolder / "args");
    ProgramResult result = runProgram(scratch, readFile(caseFolder / "deck"), splitArgs(args));

    std::map<std::string, std::string> produced = {
        {"stdout.txt", maskCpuTime(result.out)},
        {"stderr.txt", result.err},
        {"status", std::to_string(result.status) + "\n"}};
    for (const auto& entry : fs::directory_iterator(scratch)) {
        const std::string name = entry.path().filename().string();
        if (!inputs.count(name)) produced[name] = readFile(entry.path());
    }

    const fs::path expected = variantFolder / "expected";
    if (std::getenv("ALPHASIM_REGENERATE")) {
        fs::remove_all(expected);
        fs::create_directories(expected);
        for (const auto& [name, content] : produced) writeFile(expected, name, content);
        GTEST_SKIP() << "expected results of " << GetParam() << " rewritten";
    }
    ASSERT_TRUE(fs::is_directory(expected)) << "no expected results: run tests/runs/regenerate.sh";
    std::set<std::string> expectedNames;
    for (const auto& entry : fs::directory_iterator(expected))
        expectedNames.insert(entry.path().filename().string());
    for (const auto& [name, content] : produced) {
        EXPECT_TRUE(expectedNames.count(name))
            << "the run wrote " << name << ", which is not expected";
        if (expectedNames.count(name)) {
            EXPECT_EQ(content, readFile(expected / name)) << "in " << name;
        }
    }
    for (const auto& name : expectedNames)
        EXPECT_TRUE(produced.count(name)) << "the run did not write the expected " << name;
    if (!HasFailure()) fs::remove_all(scratch);
}

/// The options of an `args` file, as the command line reads them.
RunOptions optionsOf(const std::vector<std::string>& args)
{
    RunOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--seed" && i + 1 < args.size()) {
            options.fixedSeed = static_cast<std::uint32_t>(std::stoul(args[++i]));
        } else if (args[i] == "--threads" && i + 1 < args.size()) {
            options.threads = std::stoi(args[++i]);
        } else if (args[i] == "--range-tables") {
            options.rangeTables = true;
        } else {
            ADD_FAILURE() << "option " << args[i] << " is not read here";
        }
    }
    return options;
}

/// The working directory changed for the life of the object.
struct InFolder {
    fs::path before = fs::current_path();
    explicit InFolder(const fs::path& folder) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(before); }
};

/// The console text rebuilt from what a receiver got: each line with its line end, the progress
/// scale drawn from its numbers as the command line draws it.
struct Rebuilt {
    std::string text;
    std::vector<std::string> warnings;
    LineReceiver receiver;
    Rebuilt()
    {
        receiver.line = [this](std::string_view line) { text.append(line).append("\n"); };
        receiver.warning = [this](std::string_view w) { warnings.emplace_back(w); };
        receiver.progress = [this](const DecayProgress& p) {
            if (p.step == DecayProgress::Step::start) {
                text += '|';
                text.append(static_cast<std::size_t>(std::max(p.width, 1)), '-');
                text += "|\n|";
            }
            if (p.step == DecayProgress::Step::mark) text += ".";
            if (p.step == DecayProgress::Step::end) text += "|\n";
        };
    }
};

class RunInProcess : public testing::TestWithParam<std::string> {};

TEST_P(RunInProcess, ItsLinesAsValuesAreWhatTheProgramPrints)
{
    const std::string name = GetParam();
    const fs::path caseFolder = runsFolder / name.substr(0, name.find('/'));
    const fs::path variantFolder = runsFolder / name;
    std::string scratchName = "values-" + name;
    std::replace(scratchName.begin(), scratchName.end(), '/', '-');
    const fs::path scratch = makeScratchFolder(scratchName);
    for (const char* data : {"stopping.dat", "photoelAttData.dat", "nuclides.xml"})
        copyDataFile(scratch, data);
    if (fs::is_directory(caseFolder / "files")) {
        for (const auto& entry : fs::directory_iterator(caseFolder / "files"))
            fs::copy_file(entry.path(), scratch / entry.path().filename());
    }
    std::string args = "--seed 20261215";
    if (fs::exists(variantFolder / "args")) args = readFile(variantFolder / "args");

    std::string text;
    Rebuilt rebuilt;
    std::string stop;
    {
        const InFolder here(scratch);
        std::ifstream deck(caseFolder / "deck");
        RunState run;
        run.options = optionsOf(splitArgs(args));
        run.deck.in = &deck;
        run.console = LineSink{nullptr, &text, &rebuilt.receiver};
        try {
            runSimulation(run);
        } catch (const RunError& error) {
            if (!error.quiet) stop = error.text + "\n";
        }
    }
    const fs::path expected = variantFolder / "expected";
    EXPECT_EQ(maskCpuTime(text), readFile(expected / "stdout.txt"));
    EXPECT_EQ(stop, readFile(expected / "stderr.txt"));
    EXPECT_EQ(rebuilt.text, text);

    // The warnings about what the run read, each once more as a value.
    static const std::regex warning(
        R"(^ ?(WARNING \(IWARN 10[2-7]\)|Warning: detector|WARNING: Alpha tracking|\*\*\* Use convex|Alpha emission to cone).*)");
    std::vector<std::string> warningLines;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, warning))
            warningLines.push_back(line.substr(line.find_first_not_of(' ')));
    }
    EXPECT_EQ(rebuilt.warnings, warningLines);
    if (!HasFailure()) fs::remove_all(scratch);
}

INSTANTIATE_TEST_SUITE_P(Runs, RunInProcess, testing::ValuesIn(caseNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char c) {
                                     return !std::isalnum(static_cast<unsigned char>(c));
                                 },
                                 '_');
                             return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RunInProcess);

INSTANTIATE_TEST_SUITE_P(Runs, WholeRun, testing::ValuesIn(caseNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char c) {
                                     return !std::isalnum(static_cast<unsigned char>(c));
                                 },
                                 '_');
                             return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WholeRun);

}  // namespace
