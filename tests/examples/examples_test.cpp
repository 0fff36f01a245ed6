// Every bundled example (a folder under examples/ with a `deck`) runs through the program in a
// scratch folder of its own with --seed 1 and must end cleanly: status 0, nothing on standard
// error, "*** Done", no "ERROR" and no NaN or infinity in the report, and the result files
// written when its record L2 asks for them.
//
// The examples are sized for a useful spectrum, which takes too long under the sanitizers.
// The test therefore runs a copy of each deck with its number of decays (the record labelled M28)
// cut to at most `testDecays`; the examples themselves are not changed.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

const fs::path examplesFolder = fs::path(ALPHASIM_SOURCE_DIR) / "examples";
constexpr long testDecays = 3000;

std::vector<std::string> exampleNames()
{
    std::vector<std::string> names;
    if (!fs::is_directory(examplesFolder)) return names;
    for (const auto& entry : fs::directory_iterator(examplesFolder))
        if (entry.is_directory() && fs::exists(entry.path() / "deck"))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The first token of the deck line that carries `label` as its record label (the examples write
// the label after the values: "20000    M28  number of decays"); "" when there is none.
std::string labelledValue(const std::string& deck, const std::string& label)
{
    std::istringstream lines(deck);
    std::string line;
    const std::regex labelled("^(\\S+)(\\s+\\S+)*?\\s+" + label + "\\s");
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_search(line, match, labelled)) return match[1];
    }
    return "";
}

// `deck` with the value of its M28 record lowered to `limit` when it is larger.
std::string withDecaysCapped(const std::string& deck, long limit)
{
    std::istringstream lines(deck);
    std::ostringstream out;
    std::string line;
    const std::regex decays("^(\\s*)(\\d+)(\\s+M28\\s.*)$");
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_match(line, match, decays) && std::stol(match[2]) > limit)
            line = match[1].str() + std::to_string(limit) + match[3].str();
        out << line << '\n';
    }
    return out.str();
}

bool isYes(const std::string& answer)
{
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

TEST(ExampleDeck, DecayCapRewritesOnlyALargerM28Value)
{
    const std::string deck = "y        M1   run\n20000    M28  number of decays\n2 M21 layer\n";
    EXPECT_EQ(withDecaysCapped(deck, 3000),
              "y        M1   run\n3000    M28  number of decays\n2 M21 layer\n");
    EXPECT_EQ(withDecaysCapped(deck, 50000), deck);
    EXPECT_EQ(labelledValue(deck, "M28"), "20000");
    EXPECT_EQ(labelledValue("0 0      M27  position\n", "M27"), "0");
    EXPECT_EQ(labelledValue(deck, "L2"), "");
}

class Example : public testing::TestWithParam<std::string> {};

TEST_P(Example, RunsToACleanEnd)
{
    const fs::path source = examplesFolder / GetParam();
    const fs::path scratch = makeScratchFolder("example-" + GetParam());
    for (const auto& entry : fs::directory_iterator(source))
        if (entry.is_regular_file() && entry.path().filename() != "deck")
            fs::copy_file(entry.path(), scratch / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
    for (const char* data : {"stopping.dat", "photoelAttData.dat", "nuclides.xml"})
        if (!fs::exists(scratch / data)) copyDataFile(scratch, data);

    const std::string deck = readFile(source / "deck");
    ProgramResult result = runProgram(scratch, withDecaysCapped(deck, testDecays), {"--seed", "1"});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("\n*** Done\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("ERROR"), std::string::npos) << result.out;
    static const std::regex notANumber("\\b[-+]?(nan|inf|infinity)\\b", std::regex::icase);
    EXPECT_FALSE(std::regex_search(result.out, notANumber)) << result.out;

    if (isYes(labelledValue(deck, "L2"))) {
        for (const char* name : {"result.phd", "results.dat"}) {
            EXPECT_TRUE(fs::exists(scratch / name)) << name << " not written";
            EXPECT_NE(result.out.find(std::string("File ") + name + " written"), std::string::npos);
        }
        if (isYes(labelledValue(deck, "M22"))) {
            EXPECT_TRUE(fs::exists(scratch / "position.dat"));
        }
        for (const char* name : {"result.phd", "results.dat", "position.dat"}) {
            if (fs::exists(scratch / name)) {
                EXPECT_FALSE(std::regex_search(readFile(scratch / name), notANumber))
                    << "in " << name;
            }
        }
    }
    if (!HasFailure()) fs::remove_all(scratch);
}

INSTANTIATE_TEST_SUITE_P(Examples, Example, testing::ValuesIn(exampleNames()),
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
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Example);

}  // namespace
