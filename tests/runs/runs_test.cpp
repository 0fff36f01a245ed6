// Whole runs with a fixed seed, compared byte for byte with their committed results.
//
// Each folder under tests/runs/ holds a `deck`, optionally `args` (command-line options, default
// "--seed 20261215") and `files/` (detector file, library...), and `expected/` with the masked
// standard output, standard error, exit status and every file the run wrote. A folder `threads/`
// beside them runs the same deck once more with its own `args` (a run in chunks) against its own
// `expected/`: that pins the chunked answer itself, not only its agreement across thread
// counts. The expected results are only ever rewritten on purpose, by tests/runs/regenerate.sh.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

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
