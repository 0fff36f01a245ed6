// loader_test.cpp: loading a nuclide from the library file, and reading library numbers.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/fields.h"
#include "common/stop.h"
#include "input/deck_fixture.h"
#include "library/library_test_support.h"
#include "library/nuclide_library.h"

#include "support/stops.h"

namespace {

// warnings is empty, "106" or "107"; the loop maps each code to the full warning line the parser
// writes.
struct NumberCase {
    const char* text;
    float value;
    const char* warnings;
};

TEST(ParseLibraryNumber, BuildsTheValuePlaceByPlace)
{
    // The arithmetic alone: loadLibrary refuses a text that is not a plain decimal before it
    // gets here, so the letters and blanks below never reach a line of a run.
    const std::string minus = "WARNING (IWARN 106): minus sign in dubious place in library!\n";
    const std::string plus = "WARNING (IWARN 107): plus sign in dubious place in library!\n";
    // Each value is built in float one place at a time, so "0.36" is compared with the same float
    // sum and not with 0.36f; a sign that is not in front counts as a place of value 0, which is
    // why "7+" reads 70 and "12-" reads -120.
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
        {"-+3", 3.0f, "107"},     // the last sign wins
        // No exponents: 1 + 5/10 + ('e' - '0')/100 + 3/1000.
        {"1.5e3", 1.0f + 0.5f + 0.53f + 0.003f, ""},
        // A blank inside the text adds (32 - 48) times its place.
        {"1 2", 100.0f - 160.0f + 2.0f, ""},
        // Eleven places: 10^10 wraps in 32-bit arithmetic to 1410065408.
        {"10000000000", 1410065408.0f, ""},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out;
        // bufferSink collects into out every line the parser writes, so a case that should stay
        // silent is checked for an empty string.
        const float value = parseLibraryNumber(c.text, bufferSink(out));
        EXPECT_FLOAT_EQ(value, c.value);
        const std::string warnings = c.warnings;
        EXPECT_EQ(out, warnings.empty() ? "" : warnings == "106" ? minus : plus);
    }
}

TEST(LoadLibrary, LoadsOnlyTheRequestedNuclideOfSeveral)
{
    // The requested nuclide is the second of two in the fixture; the name comes back padded with
    // blanks to ten characters, and the count and the vector agree.
    const NuclideLibrary library = loadLibrary("Yy-2", libraryFixture("two_nuclides.xml"), noLines);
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

    // The first nuclide of the file loads as well, each with its own lines, so selection is not
    // simply the last block read.
    const NuclideLibrary first = loadLibrary("Xx-1", libraryFixture("two_nuclides.xml"), noLines);
    ASSERT_EQ(first.lines.size(), 1u);
    EXPECT_FLOAT_EQ(first.lines[0].lineEnergy, 4000.0f);
}

TEST(LoadLibrary, NamesDifferingInCaseDoNotSelect)
{
    // Only an exact, case-sensitive match selects; a name that matches nothing is no stop but an
    // empty result whose name is ten blanks.
    for (const char* name : {"yy-2", "YY-2", "Yy-2x", "Yy"}) {
        SCOPED_TRACE(name);
        const NuclideLibrary library =
            loadLibrary(name, libraryFixture("two_nuclides.xml"), noLines);
        EXPECT_EQ(library.numberOfLines, 0);
        EXPECT_TRUE(library.lines.empty());
        EXPECT_EQ(library.nuclideName, std::string(10, ' '));
    }
}

TEST(LoadLibrary, MissingLinesAndFieldsStartZeroed)
{
    const NuclideLibrary library =
        loadLibrary("Xx-1", libraryFixture("short_of_lines.xml"), noLines);
    ASSERT_EQ(library.numberOfLines, 3);  // "3.9" declares 3
    ASSERT_EQ(library.lines.size(), 3u);
    EXPECT_EQ(library.lines[0].lineType, 'a');
    EXPECT_FLOAT_EQ(library.lines[0].lineYield, 1.0f);
    // Indented by 25 blanks on the next line: the value is lost.
    EXPECT_FLOAT_EQ(library.lines[0].lineEnergy, 0.0f);
    EXPECT_EQ(library.lines[1].lineType, 'g');
    // The file gives too little for these two records, so every field of them keeps its zero
    // start.
    for (std::size_t i : {1u, 2u}) {
        const LibraryLine& line = library.lines[i];
        EXPECT_EQ(line.initialState, 0);
        EXPECT_EQ(line.finalState, 0);
        EXPECT_FLOAT_EQ(line.lineEnergy, 0.0f);
        EXPECT_FLOAT_EQ(line.lineYield, 0.0f);
        EXPECT_FLOAT_EQ(line.augerEnergy, 0.0f);
    }
    // The record no line filled has a blank line type, not a letter.
    EXPECT_EQ(library.lines[2].lineType, ' ');
}

TEST(LoadLibrary, DummyNeedsNoFile)
{
    // The name dummy never opens the file: it yields one alpha line with yield 1, so a missing
    // path does not matter.
    const NuclideLibrary library = loadLibrary("dummy", "no-such-library.xml", noLines);
    EXPECT_EQ(library.nuclideName, "dummy     ");
    ASSERT_EQ(library.numberOfLines, 1);
    ASSERT_EQ(library.lines.size(), 1u);
    EXPECT_EQ(library.lines[0].initialState, -1);
    EXPECT_EQ(library.lines[0].finalState, 1);
    EXPECT_EQ(library.lines[0].lineType, 'a');
    EXPECT_FLOAT_EQ(library.lines[0].lineYield, 1.0f);
}

/// The stop of loading `nuclide` from `file`, with the lines it wrote before it, which must be
/// none.
std::string silentStopOf(const std::string& nuclide, const std::string& file)
{
    // The stop's message must not reach the sink here, unlike the reader errors further down,
    // which write it as well.
    std::string out;
    const std::string stop = stopText([&] { loadLibrary(nuclide, file, bufferSink(out)); });
    EXPECT_EQ(out, "");
    return stop;
}

TEST(LoadLibrary, TooManyLinesStop)
{
    // A line that comes before the count and more lines than the count give the same stop.
    const std::string message = "ERROR (IERR 128): Too many lines in library!";
    EXPECT_EQ(silentStopOf("Xx-1", libraryFixture("line_before_count.xml")), message);
    EXPECT_EQ(silentStopOf("Xx-1", libraryFixture("too_many_lines.xml")), message);
}

TEST(LoadLibrary, ASecondDeclarationOfTheLineCountStops)
{
    const std::string file = libraryFixture("declared_twice.xml");
    EXPECT_EQ(silentStopOf("Xx-1", file),
              "ERROR: numberOfLines declared more than once for nuclide Xx-1 in library file " +
                  file);
}

TEST(LoadLibrary, ALineCountNoNuclideHasStops)
{
    // The declared count is checked against the cap named in the message, although the file holds
    // only one line element.
    const auto folder = makeScratchFolder("loader");
    const std::string file = (folder / "huge.xml").string();
    writeFile(folder, "huge.xml",
              "<nuclide>\n<name>Xx-1</name>\n<numberOfLines>50000000</numberOfLines>\n<line>\n</"
              "line>\n</nuclide>\n");
    EXPECT_EQ(silentStopOf("Xx-1", file),
              "ERROR: nuclide Xx-1 in library file " + file +
                  " declares 50000000 lines (numberOfLines); no nuclide has more than 10000");
    // The scratch folder is removed even when an expectation above failed, since EXPECT does not
    // leave the test.
    std::filesystem::remove_all(folder);
}

TEST(LoadLibrary, RecordsFollowTheLinesReadUpToTheCountDeclared)
{
    // The largest count allowed, with one line given: the records not given start zeroed.
    const auto folder = makeScratchFolder("loader");
    // 10000 is the largest count accepted; the vector is sized by the declared count, not by the
    // lines read.
    writeFile(folder, "largest.xml",
              "<nuclide>\n<name>Xx-1</name>\n<numberOfLines>10000</numberOfLines>\n<line>\n"
              "<lineType>a</lineType>\n</line>\n</nuclide>\n");
    const NuclideLibrary library = loadLibrary("Xx-1", (folder / "largest.xml").string(), noLines);
    EXPECT_EQ(library.numberOfLines, 10000);
    ASSERT_EQ(library.lines.size(), 10000u);
    EXPECT_EQ(library.lines[0].lineType, 'a');
    // The last record equals a default-built LibraryLine, so records past the lines read start as
    // that default.
    EXPECT_EQ(library.lines[9999], LibraryLine{});
}

TEST(LoadLibrary, AStopInsideTheFileClosesIt)
{
    // Counts this process's open descriptors; the listing's own descriptor is open during both
    // counts, so it cancels out.
    const auto openFiles = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator{});
    };
    const auto before = openFiles();
    for (const char* file : {"too_many_lines.xml", "declared_twice.xml", "line_before_count.xml"}) {
        EXPECT_THROW(loadLibrary("Xx-1", libraryFixture(file), noLines), RunError) << file;
    }
    // An equal count means each load closed its file while the stop was thrown.
    EXPECT_EQ(openFiles(), before);
}

/// A one-nuclide library (Xx-1, one alpha line) whose element `tag` holds `value`.
std::string oneLineLibrary(const std::string& tag, const std::string& value)
{
    // Each tag with the value it gets when it is not the one being tested; the order is the file's
    // order.
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"numberOfLines", "1"}, {"initialState", "-1"},   {"finalState", "1"},
        {"lineType", "a"},      {"lineEnergy", "5000.0"}, {"lineYield", "1.0"},
        {"xRayEnergy", "0"},    {"augerEnergy", "0"},     {"fluorYield", "0"}};
    std::string text = "<?xml version=\"1.0\"?>\n<nuclide>\n<name>Xx-1</name>\n";
    for (const auto& [name, standard] : fields) {
        // The line element opens before initialState, so numberOfLines stays under the nuclide and
        // the other tags sit inside the line.
        if (name == "initialState") text += "<line>\n";
        text += "<" + name + ">" + (name == tag ? value : standard) + "</" + name + ">\n";
    }
    return text + "</line>\n</nuclide>\n";
}

TEST(LoadLibrary, ANumberThatIsNotAPlainDecimalStopsNamingNuclideTagAndText)
{
    // Read place by place, each of these would give a meaningless value without a word.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"lineYield", "1.06e-05"},  // how most tools print a small yield
        {"lineEnergy", "1.5e3"},   {"lineEnergy", "5485.56.2"}, {"lineEnergy", "5485.56keV"},
        {"fluorYield", "0,35"},    {"initialState", "1 2"},     {"augerEnergy", "\t10.5"},
        {"numberOfLines", "2x"},
    };
    const auto folder = makeScratchFolder("loader");
    const std::string file = (folder / "lib.xml").string();
    // Each case rewrites the same file and expects a stop naming the nuclide, the tag and the text
    // as written, before any value is used.
    for (const auto& [tag, value] : cases) {
        SCOPED_TRACE(tag + " " + value);
        writeFile(folder, "lib.xml", oneLineLibrary(tag, value));
        EXPECT_EQ(stopText([&] { loadLibrary("Xx-1", file, noLines); }),
                  "ERROR: nuclide Xx-1 in library file " + file + ": " + tag + " \"" + value +
                      "\" is not a plain decimal number (digits, at most one point, a sign)");
    }
    std::filesystem::remove_all(folder);
}

TEST(LoadLibrary, SignsInDubiousPlacesAndEmptyValuesStillRead)
{
    const auto folder = makeScratchFolder("loader");
    const std::string file = (folder / "lib.xml").string();
    struct Case {
        const char* tag;
        const char* text;
        float energy, yield;
        const char* out;
    };
    // "500-" reads digits 5, 0 and 0 and then the minus as a fourth place, giving -5000 with a
    // warning; "50.0+" gives 50 with the plus warning; an empty yield reads 0 without a word and a
    // leading plus does not warn.
    const std::vector<Case> cases = {
        {"lineEnergy", "500-", -5000.0f, 1.0f,
         "WARNING (IWARN 106): minus sign in dubious place in library!\n"},
        {"lineEnergy", "50.0+", 50.0f, 1.0f,
         "WARNING (IWARN 107): plus sign in dubious place in library!\n"},
        {"lineYield", "", 5000.0f, 0.0f, ""},
        {"lineYield", "+.5", 5000.0f, 0.5f, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " " + c.text);
        writeFile(folder, "lib.xml", oneLineLibrary(c.tag, c.text));
        std::string out;
        std::vector<std::string> warnings;
        LineReceiver receiver;
        // The receiver is given each warning without its newline, which is why the comparison
        // below adds one.
        receiver.warning = [&](std::string_view w) { warnings.emplace_back(w); };
        const NuclideLibrary library =
            loadLibrary("Xx-1", file, LineSink{nullptr, &out, &receiver});
        EXPECT_EQ(out, c.out);
        // The warning lines are the receiver's warnings as well.
        EXPECT_EQ(warnings.size(), std::string(c.out).empty() ? 0u : 1u);
        if (!warnings.empty()) {
            EXPECT_EQ(warnings[0] + "\n", c.out);
        }
        ASSERT_EQ(library.lines.size(), 1u);
        EXPECT_FLOAT_EQ(library.lines[0].lineEnergy, c.energy);
        EXPECT_FLOAT_EQ(library.lines[0].lineYield, c.yield);
    }
    std::filesystem::remove_all(folder);
}

TEST(LoadLibrary, ARunWithAnExponentInTheLibraryEndsWithStatusOne)
{
    const auto folder = makeScratchFolder("loader");
    writeFile(folder, "test.det", deckfixture::baseDetector());
    for (const char* name : {"stopping.dat", "photoelAttData.dat"}) copyDataFile(folder, name);
    writeFile(folder, "mine.xml", oneLineLibrary("lineYield", "1.06e-05"));
    // A whole program run: the data files are copied beside the deck and the library is the
    // one-line file with an exponent in its yield.
    const ProgramResult result =
        runProgram(folder, deckfixture::baseDeck({{"M3", "mine.xml"}, {"M4", "Xx-1"}}));
    // The run ends with status 1 and the stop on standard error, naming the library file as the
    // deck gives it.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "ERROR: nuclide Xx-1 in library file mine.xml: lineYield \"1.06e-05\" "
                          "is not a plain decimal number (digits, at most one point, a sign)\n");
    std::filesystem::remove_all(folder);
}

// tag is empty when the reader fails outside any tag.
struct ReaderErrorCase {
    const char* name;
    std::string file;
    std::string tag;
};

TEST(LoadLibrary, ReaderErrorsWriteTheFileAndTagAndStopQuietly)
{
    const std::vector<ReaderErrorCase> cases = {
        {"missing file", "no-such-library.xml", ""},
        {"declaration lines only", libraryFixture("declaration_only.xml"), ""},
        {"ends inside a tag", libraryFixture("ends_inside_tag.xml"), "lineType"},
        {"equals sign in a comment", libraryFixture("comment_with_equals.xml"), "!--"},
    };
    for (const ReaderErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The file name is padded to 200 characters and the tag to 20, so both appear at fixed
        // widths in the message.
        const std::string message = "ERROR (IERR 127): Error reading the library file " +
                                    padText(c.file, 200) + ", tag = " + padText(c.tag, 20);
        std::string out;
        try {
            loadLibrary("Xx-1", c.file, bufferSink(out));
            // Reached only if loadLibrary returned, which counts as a failure.
            ADD_FAILURE() << "no stop";
        } catch (const RunError& stop) {
            // The program adds nothing on standard error; a caller without the console still
            // has the message.
            EXPECT_TRUE(stop.quiet);
            EXPECT_EQ(stop.text, message);
        }
        // Unlike the stops checked by silentStopOf, these write the message to the sink too, as
        // one line.
        EXPECT_EQ(out, message + "\n");
    }
}

/// The names of the nuclides in a library file, from its "<name>" lines.
std::vector<std::string> nuclideNames(const std::string& file)
{
    std::ifstream in(file);
    std::vector<std::string> names;
    // Matches only a name that starts its line after optional blanks, one name per line.
    const std::regex nameLine(R"(^\s*<name>\s*([^<\s]+)\s*</name>)");
    std::smatch match;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, match, nameLine)) names.push_back(match[1]);
    }
    return names;
}

/// One row of the summary table in PROVENANCE-nuclides.md.
struct ProvenanceRow {
    std::string nuclide;
    int lines = 0, alphaLines = 0, levels = 0;
    double strongestEnergy = 0.0, strongestPercent = 0.0;  // keV, % of the alpha decays
};

std::vector<ProvenanceRow> provenanceTable(const std::string& file)
{
    std::ifstream in(file);
    std::vector<ProvenanceRow> rows;
    // | Am-241 | Np-237 | 35 | 7 | 7 | 5485.56 (84.8) |
    const std::regex row(
        R"(^\| ([A-Z][a-z]?-[0-9]+) \| \S+ \| ([0-9]+) \| ([0-9]+) \| ([0-9]+) \| ([0-9.]+) \(([0-9.]+)\) \|$)");
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, m, row))
            rows.push_back({m[1], std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]),
                            std::stod(m[5]), std::stod(m[6])});
    }
    return rows;
}

TEST(LoadLibrary, EveryShippedNuclideLoadsPassesValidationAndMatchesItsProvenanceTable)
{
    const std::string data = std::string(ALPHASIM_SOURCE_DIR) + "/data/";
    const std::string file = data + "nuclides.xml";
    const std::vector<ProvenanceRow> table = provenanceTable(data + "PROVENANCE-nuclides.md");
    std::vector<std::string> tableNames;
    for (const ProvenanceRow& row : table) tableNames.push_back(row.nuclide);
    // 48 rows, the same count the decay-table test pins for the library's nuclides.
    ASSERT_EQ(tableNames.size(), 48u);
    EXPECT_EQ(nuclideNames(file), tableNames);  // the same nuclides, in the same order
    for (const ProvenanceRow& row : table) {
        SCOPED_TRACE(row.nuclide);
        NuclideLibrary library = loadLibrary(row.nuclide, file, noLines);
        EXPECT_EQ(trimRight(library.nuclideName), row.nuclide);
        EXPECT_EQ(library.numberOfLines, row.lines);
        ASSERT_EQ(library.lines.size(), static_cast<std::size_t>(row.lines));

        const LibraryLine* strongest = nullptr;
        int alphaLines = 0;
        std::set<int> levels;
        for (const LibraryLine& line : library.lines) {
            levels.insert(line.finalState);
            // Levels are the distinct final states plus the positive initial states, so an initial
            // state of -1 is never counted.
            if (line.initialState > 0) levels.insert(line.initialState);
            if (line.lineType != 'a') continue;
            ++alphaLines;
            // The strict comparison keeps the earlier of two alpha lines with equal yields.
            if (strongest == nullptr || line.lineYield > strongest->lineYield) strongest = &line;
        }
        EXPECT_EQ(alphaLines, row.alphaLines);
        EXPECT_EQ(static_cast<int>(levels.size()), row.levels);
        ASSERT_NE(strongest, nullptr);
        // The tolerance is half of the last digit of a two-decimal energy such as 5485.56 keV; the
        // percentage may differ by a relative 1e-5.
        EXPECT_NEAR(strongest->lineEnergy, row.strongestEnergy, 0.005);
        EXPECT_NEAR(100.0 * strongest->lineYield, row.strongestPercent,
                    1e-5 * row.strongestPercent);
        // Taken by value now because strongest points into library.lines, which postProcessLibrary
        // is given next.
        const float strongestEnergy = strongest->lineEnergy;

        RunParameters params;
        // Padded to ten characters, the width loadLibrary gives nuclideName.
        params.nuclideName = padText(row.nuclide, 10);
        params.binWidth = 1.0f;
        params.coincidences = 'y';
        std::string out;
        // The processing must finish without a stop and write no error or warning line.
        EXPECT_EQ(stopText([&] { postProcessLibrary(library, params, bufferSink(out)); }),
                  "(no stop)");
        EXPECT_EQ(out.find("ERROR"), std::string::npos);
        EXPECT_EQ(out.find("WARNING"), std::string::npos);
        float alphaSum = 0.0f;
        for (const LibraryLine& line : library.lines) {
            if (line.lineType == 'a') alphaSum += line.lineYield;
        }
        // After processing, the alpha yields sum to 1 within 1e-5.
        EXPECT_NEAR(alphaSum, 1.0f, 1e-5f);
        EXPECT_GE(params.alphaEnergy, strongestEnergy);  // the highest alpha line
    }
}

}  // namespace
