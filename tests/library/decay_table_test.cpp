// The decay-data table: the shipped one covers the library nuclide by nuclide, and a table that
// is wrong anywhere is refused with a message naming the file, the line, the nuclide and the
// value.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

#include "library/decay_table.h"

#include "support/stops.h"

namespace {

// The shipped data files are read from the source tree, whose path comes from the
// ALPHASIM_SOURCE_DIR macro; the trailing slash lets each test append a bare file name.
const std::string dataFolder = std::string(ALPHASIM_SOURCE_DIR) + "/data/";

// Copies the whole file through its stream buffer; a file that cannot be opened yields no
// characters, so the result is an empty string rather than a stop.
std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DecayTable, TheShippedTableHoldsEveryNuclideOfTheLibraryInItsOrder)
{
    const DecayTable table = readDecayTable(dataFolder + "decay-data.tsv");
    const std::string library = fileText(dataFolder + "nuclides.xml");
    // Captures the text between name tags with the blanks around it dropped; [^<\s]+ also means a
    // name with a blank inside it would not match at all.
    const std::regex name("<name>\\s*([^<\\s]+)\\s*</name>");
    std::vector<std::string> names;
    for (auto m = std::sregex_iterator(library.begin(), library.end(), name);
         m != std::sregex_iterator(); ++m)
        names.push_back((*m)[1]);
    // The count is fixed because the next check compares only the two sizes, and a library and a
    // table that both lost the same nuclide would still agree.
    ASSERT_EQ(names.size(), 48u);
    ASSERT_EQ(table.entries.size(), names.size());
    // Compared index by index, so the table must follow the library's order and not merely hold
    // the same names.
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(table.entries[i].nuclide, names[i]);

    // Values as the provenance note gives them: the year is 31556926 s.
    const DecayTableEntry* bi212 = findDecayEntry(table, " Bi-212  ");
    // The lookup above was given the name with blanks around it and still found the entry, so a
    // blank-padded name such as a ten-character nuclideName can be passed directly.
    ASSERT_NE(bi212, nullptr);
    EXPECT_EQ(bi212->element, "Bi");
    EXPECT_EQ(bi212->alphaBranch, 0.3593);
    EXPECT_EQ(bi212->alphaBranchSigma, 0.0006);
    // The half-life is kept in seconds, 60.54 min × 60 = 3632.4 s, while halfLifeText keeps the
    // value and unit as the table writes them.
    EXPECT_EQ(bi212->halfLife, 60.54 * 60.0);
    EXPECT_EQ(bi212->halfLifeText, "60.54 min");
    const DecayTableEntry* po209 = findDecayEntry(table, "Po-209");
    ASSERT_NE(po209, nullptr);
    // 124 y × 31556926 s = 3913058824 s, and the sigma of 3 y is 94670778 s.
    EXPECT_EQ(po209->halfLife, 124.0 * 31556926.0);
    EXPECT_EQ(po209->halfLifeSigma, 3.0 * 31556926.0);
    EXPECT_EQ(po209->alphaBranch, 0.99546);
    // A sub-microsecond half-life, still written as a plain decimal in the table since exponents
    // are refused.
    EXPECT_EQ(findDecayEntry(table, "Po-212")->halfLife, 0.0000003);
    EXPECT_EQ(findDecayEntry(table, "Am-241")->alphaBranch, 1.0);
    EXPECT_EQ(findDecayEntry(table, "Am-241")->source, "DDEP (KRI 2009)");
    // An unknown name gives a null pointer, not a stop.
    EXPECT_EQ(findDecayEntry(table, "Xx-1"), nullptr);
}

// The value-with-unit columns and the seconds columns are both present, so the parser can
// cross-check one against the other.
const std::string header =
    "nuclide\telement\tZ\tA\thalf_life\thalf_life_sigma\thalf_life_unit\t"
    "half_life_s\thalf_life_sigma_s\talpha_branch\talpha_branch_sigma\tsource\n";
// A valid row that every bad case starts from: 432.6 y × 31556926 = 13651526187.6 s and 0.6 y =
// 18934155.6 s, so the seconds columns agree with the unit columns.
const std::string am241 =
    "Am-241\tAm\t95\t241\t432.6\t0.6\ty\t13651526187.6\t18934155.6\t1\t0\tDDEP (KRI 2009)\n";

// what labels the case in test names and printed failures, text is the whole file given to the
// parser, and message is the exact stop text expected.
struct BadTable {
    const char* what;
    std::string text;
    const char* message;
};

// Found by googletest through argument lookup, so a failing case prints its short label instead of
// the raw bytes of the struct.
void PrintTo(const BadTable& c, std::ostream* out) { *out << c.what; }

class DecayTableRefuses : public testing::TestWithParam<BadTable> {};

TEST_P(DecayTableRefuses, WithAMessageNamingTheLineAndValue)
{
    // stopText runs the call and returns the stop's text, so a table that parses without a stop
    // yields that helper's no-stop text and fails the comparison.
    EXPECT_EQ(stopText([&] { parseDecayTable(GetParam().text, "decay-data.tsv"); }),
              GetParam().message);
}

// Replaces the first occurrence of from in the valid row; from must occur there, since find would
// otherwise give npos and replace would throw std::out_of_range.
std::string withAm241(const std::string& from, const std::string& to)
{
    std::string line = am241;
    line.replace(line.find(from), from.size(), to);
    return header + line;
}

// Each case breaks one thing so that a single check fires; "zero half-life" zeroes the value, the
// sigma and both seconds columns together, so the cross-check still agrees and only the check for
// a value above 0 is left to refuse it.
INSTANTIATE_TEST_SUITE_P(
    Tables, DecayTableRefuses,
    testing::Values(
        BadTable{"empty", "", "decay-data.tsv: the file is empty"},
        BadTable{"no nuclide", header, "decay-data.tsv: the table holds no nuclide"},
        BadTable{"header with blanks", "nuclide element Z A\n" + am241,
                 "decay-data.tsv line 1: the header must name the 12 columns, separated by tabs: "
                 "nuclide element Z A half_life half_life_sigma half_life_unit half_life_s "
                 "half_life_sigma_s alpha_branch alpha_branch_sigma source"},
        BadTable{"a field short", withAm241("\tDDEP (KRI 2009)", ""),
                 "decay-data.tsv line 2 (Am-241): holds 11 fields separated by tabs, not 12"},
        BadTable{"exponent", withAm241("13651526187.6", "1.36515261876e10"),
                 "decay-data.tsv line 2 (Am-241): half_life_s \"1.36515261876e10\" is not a plain "
                 "decimal number"},
        BadTable{"sign", withAm241("\t0.6\t", "\t-0.6\t"),
                 "decay-data.tsv line 2 (Am-241): half_life_sigma \"-0.6\" is not a plain decimal "
                 "number"},
        BadTable{"seconds off", withAm241("13651526187.6", "13651526188.6"),
                 "decay-data.tsv line 2 (Am-241): half_life_s \"13651526188.6\" disagrees with the "
                 "value in its unit (13651526187.6 s)"},
        BadTable{"unit", withAm241("\ty\t", "\tyr\t"),
                 "decay-data.tsv line 2 (Am-241): half_life_unit \"yr\" is none of y, d, h, min, "
                 "s"},
        BadTable{"zero half-life",
                 withAm241("432.6\t0.6\ty\t13651526187.6\t18934155.6", "0\t0\ty\t0\t0"),
                 "decay-data.tsv line 2 (Am-241): half_life_s \"0\" must be above 0"},
        BadTable{"branch above 1", withAm241("\t1\t0\t", "\t1.2\t0\t"),
                 "decay-data.tsv line 2 (Am-241): alpha_branch \"1.2\" must be above 0 and at most "
                 "1 (a fraction of the decays)"},
        BadTable{"branch sigma", withAm241("\t1\t0\t", "\t0.5\t0.5\t"),
                 "decay-data.tsv line 2 (Am-241): alpha_branch_sigma \"0.5\" must be below the "
                 "branch itself"},
        BadTable{"name", withAm241("Am-241\tAm\t95\t241", "Am-241\tAm\t95\t243"),
                 "decay-data.tsv line 2 (Am-241): the name is not the element and mass number "
                 "(Am-243)"},
        BadTable{"element", withAm241("\tAm\t", "\tAM\t"),
                 "decay-data.tsv line 2 (Am-241): element \"AM\" is not an element symbol"},
        BadTable{"Z", withAm241("\t95\t", "\t9.5\t"),
                 "decay-data.tsv line 2 (Am-241): Z \"9.5\" must be a whole number from 1 to 130"},
        BadTable{"no source", withAm241("DDEP (KRI 2009)", ""),
                 "decay-data.tsv line 2 (Am-241): source is empty: say which evaluation the "
                 "values come from"},
        BadTable{"twice", header + am241 + am241,
                 "decay-data.tsv line 3 (Am-241): the nuclide is given twice (first on line 2)"}),
    [](const testing::TestParamInfo<BadTable>& info) {
        // Test names may hold only letters, digits and underscores, so every other character
        // becomes '_': "branch above 1" becomes branch_above_1.
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST(DecayTable, ReadsWindowsLineEndsAndAFileWithoutItsLastNewline)
{
    std::string text = header + am241;
    // Drops the final newline, so the last row ends at the end of the text.
    text.pop_back();
    EXPECT_EQ(parseDecayTable(text, "t").entries.size(), 1u);
    std::string crlf;
    // Turns each newline into a carriage return and newline; the source check below shows that no
    // carriage return is left on the last field.
    for (const char c : header + am241) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const DecayTable table = parseDecayTable(crlf, "t");
    ASSERT_EQ(table.entries.size(), 1u);
    EXPECT_EQ(table.entries[0].source, "DDEP (KRI 2009)");
    // A path that cannot be opened stops with a message quoting that path.
    EXPECT_EQ(stopText([] { readDecayTable("/no/such/decay-data.tsv"); }),
              "cannot open the decay data \"/no/such/decay-data.tsv\"");
}

}  // namespace
