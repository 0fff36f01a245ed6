// loader_test.cpp: loading a nuclide from the library file, and reading library numbers.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "common/fields.h"
#include "common/stop.h"
#include "library/library_test_support.h"
#include "library/nuclide_library.h"

namespace {

std::string capturedStdout()
{
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

struct NumberCase {
    const char* text;
    float value;
    const char* warnings;
};

TEST(ParseLibraryNumber, BuildsTheValuePlaceByPlace)
{
    const std::string minus = "WARNING (IWARN 106): minus sign in dubious place in library!\n";
    const std::string plus = "WARNING (IWARN 107): plus sign in dubious place in library!\n";
    const std::vector<NumberCase> cases = {
        {"12.5", 12.5f, ""},
        {"-2", -2.0f, ""},
        {"0.36", 0.3f + 0.06f, ""},
        {"5486.56", 5486.56f, ""},
        {"3.9", 3.9f, ""},
        {"5.", 5.0f, ""},
        {".25", 0.25f, ""},
        {"", 0.0f, ""},
        {"+7", 7.0f, ""},
        {"7+", 70.0f, "107"},
        {"12-", -120.0f, "106"},
        {"1.-5", -1.05f, "106"},  // a sign after the point always warns (and takes a place)
        {"-+3", 3.0f, "107"},    // the last sign wins
        // No exponents: 1 + 5/10 + ('e' - '0')/100 + 3/1000.
        {"1.5e3", 1.0f + 0.5f + 0.53f + 0.003f, ""},
        // A blank inside the text adds (32 - 48) times its place.
        {"1 2", 100.0f - 160.0f + 2.0f, ""},
        // Eleven places: 10^10 wraps in 32-bit arithmetic to 1410065408.
        {"10000000000", 1410065408.0f, ""},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.text);
        testing::internal::CaptureStdout();
        const float value = parseLibraryNumber(c.text);
        const std::string out = capturedStdout();
        EXPECT_FLOAT_EQ(value, c.value);
        const std::string warnings = c.warnings;
        EXPECT_EQ(out, warnings.empty() ? "" : warnings == "106" ? minus : plus);
    }
}

TEST(LoadLibrary, LoadsOnlyTheRequestedNuclideOfSeveral)
{
    const NuclideLibrary library = loadLibrary("Yy-2", libraryFixture("two_nuclides.xml"));
    EXPECT_EQ(library.nuclideName, "Yy-2      ");
    ASSERT_EQ(library.numberOfLines, 3);
    ASSERT_EQ(library.lines.size(), 3u);

    const LibraryLine& alpha = library.lines[0];
    EXPECT_EQ(alpha.initialState, -1);
    EXPECT_EQ(alpha.finalState, 2);
    EXPECT_EQ(alpha.lineType, 'a');
    EXPECT_FLOAT_EQ(alpha.lineEnergy, 5000.5f);
    EXPECT_FLOAT_EQ(alpha.lineYield, 0.5f);
    EXPECT_FLOAT_EQ(alpha.xRayEnergy, 0.0f);  // "<xRayEnergy />" is ignored

    const LibraryLine& gamma = library.lines[1];
    EXPECT_EQ(gamma.lineType, 'g');
    EXPECT_FLOAT_EQ(gamma.lineEnergy, 59.54f);  // value on the next line, within column 20
    EXPECT_FLOAT_EQ(gamma.lineYield, 0.75f);

    const LibraryLine& electron = library.lines[2];
    EXPECT_EQ(electron.initialState, 2);
    EXPECT_EQ(electron.finalState, 1);  // two elements on one line
    EXPECT_EQ(electron.lineType, 'e');
    EXPECT_FLOAT_EQ(electron.lineEnergy, 33.2f);
    EXPECT_FLOAT_EQ(electron.xRayEnergy, 13.9f);
    EXPECT_FLOAT_EQ(electron.augerEnergy, 10.5f);
    EXPECT_FLOAT_EQ(electron.fluorYield, 0.4f);

    const NuclideLibrary first = loadLibrary("Xx-1", libraryFixture("two_nuclides.xml"));
    ASSERT_EQ(first.lines.size(), 1u);
    EXPECT_FLOAT_EQ(first.lines[0].lineEnergy, 4000.0f);
}

TEST(LoadLibrary, NamesDifferingInCaseDoNotSelect)
{
    for (const char* name : {"yy-2", "YY-2", "Yy-2x", "Yy"}) {
        SCOPED_TRACE(name);
        const NuclideLibrary library = loadLibrary(name, libraryFixture("two_nuclides.xml"));
        EXPECT_EQ(library.numberOfLines, 0);
        EXPECT_TRUE(library.lines.empty());
        EXPECT_EQ(library.nuclideName, std::string(10, ' '));
    }
}

TEST(LoadLibrary, MissingLinesAndFieldsStartZeroed)
{
    const NuclideLibrary library = loadLibrary("Xx-1", libraryFixture("short_of_lines.xml"));
    ASSERT_EQ(library.numberOfLines, 3);  // "3.9" declares 3
    ASSERT_EQ(library.lines.size(), 3u);
    EXPECT_EQ(library.lines[0].lineType, 'a');
    EXPECT_FLOAT_EQ(library.lines[0].lineYield, 1.0f);
    // Indented by 25 blanks on the next line: the value is lost.
    EXPECT_FLOAT_EQ(library.lines[0].lineEnergy, 0.0f);
    EXPECT_EQ(library.lines[1].lineType, 'g');
    for (std::size_t i : {1u, 2u}) {
        const LibraryLine& line = library.lines[i];
        EXPECT_EQ(line.initialState, 0);
        EXPECT_EQ(line.finalState, 0);
        EXPECT_FLOAT_EQ(line.lineEnergy, 0.0f);
        EXPECT_FLOAT_EQ(line.lineYield, 0.0f);
        EXPECT_FLOAT_EQ(line.augerEnergy, 0.0f);
    }
    EXPECT_EQ(library.lines[2].lineType, ' ');
}

TEST(LoadLibrary, DummyNeedsNoFile)
{
    const NuclideLibrary library = loadLibrary("dummy", "no-such-library.xml");
    EXPECT_EQ(library.nuclideName, "dummy     ");
    ASSERT_EQ(library.numberOfLines, 1);
    ASSERT_EQ(library.lines.size(), 1u);
    EXPECT_EQ(library.lines[0].initialState, -1);
    EXPECT_EQ(library.lines[0].finalState, 1);
    EXPECT_EQ(library.lines[0].lineType, 'a');
    EXPECT_FLOAT_EQ(library.lines[0].lineYield, 1.0f);
}

TEST(LoadLibraryDeathTest, TooManyLinesStop)
{
    const auto folder = makeScratchFolder("loader");
    const std::string out = (folder / "out.txt").string();
    const std::string message = "ERROR (IERR 128): Too many lines in library!\n";
    EXPECT_STOP(loadLibrary("Xx-1", libraryFixture("line_before_count.xml")), out, message);
    EXPECT_STOP(loadLibrary("Xx-1", libraryFixture("too_many_lines.xml")), out, message);
}

TEST(LoadLibraryDeathTest, ASecondDeclarationOfTheLineCountStops)
{
    const auto folder = makeScratchFolder("loader");
    const std::string out = (folder / "out.txt").string();
    const std::string file = libraryFixture("declared_twice.xml");
    EXPECT_STOP(loadLibrary("Xx-1", file), out,
                "ERROR: numberOfLines declared more than once for nuclide Xx-1 in library file " +
                    file + "\n");
}

TEST(LoadLibraryDeathTest, ALineCountNoNuclideHasStops)
{
    const auto folder = makeScratchFolder("loader");
    const std::string out = (folder / "out.txt").string();
    const std::string file = (folder / "huge.xml").string();
    writeFile(folder, "huge.xml",
              "<nuclide>\n<name>Xx-1</name>\n<numberOfLines>50000000</numberOfLines>\n<line>\n</line>\n</nuclide>\n");
    EXPECT_STOP(loadLibrary("Xx-1", file), out,
                "ERROR: nuclide Xx-1 in library file " + file +
                    " declares 50000000 lines (numberOfLines); no nuclide has more than 10000\n");
}

TEST(LoadLibrary, RecordsFollowTheLinesReadUpToTheCountDeclared)
{
    // The largest count allowed, with one line given: the records not given start zeroed.
    const auto folder = makeScratchFolder("loader");
    writeFile(folder, "largest.xml",
              "<nuclide>\n<name>Xx-1</name>\n<numberOfLines>10000</numberOfLines>\n<line>\n"
              "<lineType>a</lineType>\n</line>\n</nuclide>\n");
    const NuclideLibrary library = loadLibrary("Xx-1", (folder / "largest.xml").string());
    EXPECT_EQ(library.numberOfLines, 10000);
    ASSERT_EQ(library.lines.size(), 10000u);
    EXPECT_EQ(library.lines[0].lineType, 'a');
    EXPECT_EQ(library.lines[9999], LibraryLine{});
}

TEST(LoadLibrary, AStopInsideTheFileClosesIt)
{
    const auto openFiles = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator{});
    };
    const auto before = openFiles();
    for (const char* file : {"too_many_lines.xml", "declared_twice.xml", "line_before_count.xml"}) {
        EXPECT_THROW(loadLibrary("Xx-1", libraryFixture(file)), RunError) << file;
    }
    EXPECT_EQ(openFiles(), before);
}

struct ReaderErrorCase {
    const char* name;
    std::string file;
    std::string tag;
};

TEST(LoadLibraryDeathTest, ReaderErrorsPrintTheFileAndTagAndStopWithoutText)
{
    const auto folder = makeScratchFolder("loader");
    const std::string out = (folder / "out.txt").string();
    const std::vector<ReaderErrorCase> cases = {
        {"missing file", "no-such-library.xml", ""},
        {"declaration lines only", libraryFixture("declaration_only.xml"), ""},
        {"ends inside a tag", libraryFixture("ends_inside_tag.xml"), "lineType"},
        {"equals sign in a comment", libraryFixture("comment_with_equals.xml"), "!--"},
    };
    for (const ReaderErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STOP(loadLibrary("Xx-1", c.file), out, "");
        EXPECT_EQ(readFile(out), "ERROR (IERR 127): Error reading the library file " +
                                     padText(c.file, 200) + ", tag = " + padText(c.tag, 20) + "\n");
    }
}

/// The names of the nuclides in a library file, from its "<name>" lines.
std::vector<std::string> nuclideNames(const std::string& file)
{
    std::ifstream in(file);
    std::vector<std::string> names;
    const std::regex nameLine(R"(^\s*<name>\s*([^<\s]+)\s*</name>)");
    std::smatch match;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, match, nameLine)) names.push_back(match[1]);
    }
    return names;
}

TEST(LoadLibrary, EveryShippedNuclideLoadsAndPassesValidation)
{
    const std::string file = std::string(ALPHASIM_SOURCE_DIR) + "/data/nuclides.xml";
    const std::vector<std::string> names = nuclideNames(file);
    ASSERT_EQ(names.size(), 21u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        NuclideLibrary library = loadLibrary(name, file);
        EXPECT_EQ(trimRight(library.nuclideName), name);
        EXPECT_GT(library.numberOfLines, 0);
        EXPECT_EQ(library.lines.size(), static_cast<std::size_t>(library.numberOfLines));

        RunParameters params;
        params.nuclideName = padText(name, 10);
        params.binWidth = 1.0f;
        params.coincidences = 'y';
        testing::internal::CaptureStdout();
        postProcessLibrary(library, params);  // stops the test program if validation fails
        const std::string out = capturedStdout();
        EXPECT_EQ(out.find("ERROR"), std::string::npos);
        EXPECT_EQ(out.find("WARNING"), std::string::npos);
        float alphaSum = 0.0f;
        for (const LibraryLine& line : library.lines) {
            if (line.lineType == 'a') alphaSum += line.lineYield;
        }
        EXPECT_NEAR(alphaSum, 1.0f, 1e-5f);
        EXPECT_GT(params.alphaEnergy, 3000.0f);
    }
}

}  // namespace
