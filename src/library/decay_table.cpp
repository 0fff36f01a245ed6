// decay_table.cpp: reading and checking the decay-data table.
#include "library/decay_table.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "common/stop.h"

namespace {

// The header that the table's first line must hold: these twelve names in this order, separated by
// tabs. readEntry reads each data line by the same positions, from f[0] for the nuclide up to
// f[11] for the source.
constexpr std::array<std::string_view, 12> columns{"nuclide",
                                                   "element",
                                                   "Z",
                                                   "A",
                                                   "half_life",
                                                   "half_life_sigma",
                                                   "half_life_unit",
                                                   "half_life_s",
                                                   "half_life_sigma_s",
                                                   "alpha_branch",
                                                   "alpha_branch_sigma",
                                                   "source"};

// A spelling allowed in half_life_unit and its length in seconds; the seconds columns are checked
// against it.
struct Unit {
    std::string_view name;
    double seconds;
};
// The year of the evaluations' own seconds columns: 365.2422 d, the mean tropical year.
constexpr std::array<Unit, 5> units{
    {{"y", 31556926.0}, {"d", 86400.0}, {"h", 3600.0}, {"min", 60.0}, {"s", 1.0}}};

// Splits at every separator and keeps empty pieces, so n separators give n + 1 fields. "a\t\tb"
// gives "a", "", "b", and an empty line gives one empty field, which is why fields[0] always
// exists for the caller.
std::vector<std::string_view> splitAt(std::string_view line, char separator)
{
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t at = line.find(separator);
        fields.push_back(line.substr(0, at));
        if (at == std::string_view::npos) return fields;
        line.remove_prefix(at + 1);
    }
}

/// Where a line stands, for messages: "decay-data.tsv line 7 (Pu-239)".
struct LinePlace {
    const std::string& file;
    int line;
    std::string_view nuclide;

    [[noreturn]] void fail(const std::string& what) const
    {
        std::string text = file + " line " + std::to_string(line);
        if (!nuclide.empty()) text += " (" + std::string(nuclide) + ")";
        stopRun(text + ": " + what);
    }
};

/// A plain decimal (digits with at most one point, no sign, no exponent), as the table holds.
double plainDecimal(const LinePlace& place, std::string_view column, std::string_view text)
{
    // Counts points and digits. Any other character, such as a sign, an exponent letter or a
    // blank, pushes the digit count far below zero, and the test below reads that as not a plain
    // decimal. So "-1.5" and "1e3" fail this way, "1.2.3" fails on its two points, and "." fails
    // for having no digit.
    int points = 0, digits = 0;
    for (const char c : text) {
        if (c == '.')
            ++points;
        else if (std::isdigit(static_cast<unsigned char>(c)))
            ++digits;
        else
            digits = -1000;
    }
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (digits <= 0 || points > 1 || ec != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value)) {
        place.fail(std::string(column) + " \"" + std::string(text) +
                   "\" is not a plain decimal number");
    }
    return value;
}

int wholeNumber(const LinePlace& place, std::string_view column, std::string_view text, int low,
                int high)
{
    // from_chars accepts a leading minus but no plus or blank, so "+5" and " 5" fail here. "-5" is
    // read and then fails the range check, and "12x" fails because parsing stops before the x.
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low ||
        value > high) {
        place.fail(std::string(column) + " \"" + std::string(text) +
                   "\" must be a whole number from " + std::to_string(low) + " to " +
                   std::to_string(high));
    }
    return value;
}

/// The seconds column agrees with the value in its unit (the table gives their exact product;
/// a swapped or mistyped column does not).
void checkSeconds(const LinePlace& place, std::string_view column, double seconds, double value,
                  double unitSeconds, std::string_view text)
{
    // The seconds value must equal value times unit seconds to within a relative 1e-12. For 2.5 h
    // the product is 9000 s, so "9000" passes and "9000.1" fails. The floor of 1e-300 keeps the
    // bound positive when the product is zero.
    const double product = value * unitSeconds;
    if (std::fabs(seconds - product) > 1e-12 * std::max(std::fabs(product), 1e-300) &&
        !(seconds == 0.0 && product == 0.0)) {
        std::ostringstream s;
        s.precision(12);
        s << column << " \"" << text << "\" disagrees with the value in its unit (" << product
          << " s)";
        place.fail(s.str());
    }
}

// The checks follow the column order, and the first failure ends the run, so a message names the
// first bad field of the line. The caller has already made sure there are twelve fields.
DecayTableEntry readEntry(const LinePlace& place, const std::vector<std::string_view>& f)
{
    DecayTableEntry e;
    e.line = place.line;
    e.nuclide = std::string(f[0]);
    e.element = std::string(f[1]);
    // A symbol is one capital letter, optionally followed by one small letter: "Pu" passes, while
    // "PU", "pu" and "Puu" fail.
    if (e.element.empty() || e.element.size() > 2 ||
        !std::isupper(static_cast<unsigned char>(e.element[0])) ||
        (e.element.size() == 2 && !std::islower(static_cast<unsigned char>(e.element[1])))) {
        place.fail("element \"" + e.element + "\" is not an element symbol");
    }
    e.z = wholeNumber(place, "Z", f[2], 1, 130);
    e.a = wholeNumber(place, "A", f[3], 1, 350);
    if (e.a < e.z) place.fail("A " + std::to_string(e.a) + " is below Z " + std::to_string(e.z));
    // The name must be built exactly from the symbol and A. Element "Pu" with A 239 needs
    // "Pu-239", so "Pu239" or "Pu-0239" fails.
    if (e.nuclide != e.element + "-" + std::to_string(e.a)) {
        place.fail("the name is not the element and mass number (" + e.element + "-" +
                   std::to_string(e.a) + ")");
    }
    // The value and sigma in their own unit serve only to check the seconds columns. Their text is
    // kept for display, for example "2.5 h".
    const double value = plainDecimal(place, "half_life", f[4]);
    const double sigma = plainDecimal(place, "half_life_sigma", f[5]);
    const auto unit =
        std::find_if(units.begin(), units.end(), [&](const Unit& u) { return u.name == f[6]; });
    if (unit == units.end())
        place.fail("half_life_unit \"" + std::string(f[6]) + "\" is none of y, d, h, min, s");
    e.halfLife = plainDecimal(place, "half_life_s", f[7]);
    e.halfLifeSigma = plainDecimal(place, "half_life_sigma_s", f[8]);
    if (!(e.halfLife > 0.0))
        place.fail("half_life_s \"" + std::string(f[7]) + "\" must be above 0");
    checkSeconds(place, "half_life_s", e.halfLife, value, unit->seconds, f[7]);
    checkSeconds(place, "half_life_sigma_s", e.halfLifeSigma, sigma, unit->seconds, f[8]);
    // A sigma equal to the half-life fails as well.
    if (!(e.halfLifeSigma < e.halfLife)) {
        place.fail("half_life_sigma_s \"" + std::string(f[8]) +
                   "\" must be below the half-life itself");
    }
    e.halfLifeText = std::string(f[4]) + " " + std::string(f[6]);
    e.halfLifeSigmaText = std::string(f[5]) + " " + std::string(f[6]);
    e.alphaBranch = plainDecimal(place, "alpha_branch", f[9]);
    e.alphaBranchSigma = plainDecimal(place, "alpha_branch_sigma", f[10]);
    // A branch of 1 passes, while 0 and 1.2 fail.
    if (!(e.alphaBranch > 0.0 && e.alphaBranch <= 1.0)) {
        place.fail("alpha_branch \"" + std::string(f[9]) +
                   "\" must be above 0 and at most 1 (a fraction of the decays)");
    }
    if (!(e.alphaBranchSigma < e.alphaBranch)) {
        place.fail("alpha_branch_sigma \"" + std::string(f[10]) +
                   "\" must be below the branch itself");
    }
    e.source = std::string(f[11]);
    if (e.source.empty()) place.fail("source is empty: say which evaluation the values come from");
    return e;
}

}  // namespace

// Reads the text one line at a time, numbering from 1. The first line must be the header and every
// later line a nuclide. A carriage return before the newline is dropped, so files with CRLF line
// ends read the same.
DecayTable parseDecayTable(std::string_view text, const std::string& name)
{
    DecayTable table;
    table.name = name;
    int number = 0;
    bool header = false;
    std::map<std::string, int> lineOf;  // of each nuclide read
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::vector<std::string_view> fields = splitAt(line, '\t');
        const LinePlace place{name, number, header ? fields[0] : std::string_view{}};
        if (!header) {
            std::string expected;
            for (const std::string_view c : columns)
                expected += (expected.empty() ? "" : " ") + std::string(c);
            if (fields.size() != columns.size() ||
                !std::equal(fields.begin(), fields.end(), columns.begin())) {
                place.fail("the header must name the 12 columns, separated by tabs: " + expected);
            }
            header = true;
            continue;
        }
        // A single blank line at the very end is skipped, as left by a doubled final newline. Any
        // other blank line fails below as holding 1 field.
        if (line.empty() && text.empty()) break;
        if (fields.size() != columns.size()) {
            place.fail("holds " + std::to_string(fields.size()) +
                       " fields separated by tabs, not 12");
        }
        table.entries.push_back(readEntry(place, fields));
        const auto [first, added] = lineOf.emplace(table.entries.back().nuclide, number);
        if (!added) {
            place.fail("the nuclide is given twice (first on line " +
                       std::to_string(first->second) + ")");
        }
    }
    // The header flag stays false only when the text is empty, because any first line either
    // passes as the header or ends the run.
    if (!header) stopRun(name + ": the file is empty");
    if (table.entries.empty()) stopRun(name + ": the table holds no nuclide");
    return table;
}

DecayTable readDecayTable(const std::string& path)
{
    // Binary mode keeps carriage returns for the parser to strip. The whole file is read into
    // memory before parsing, and messages name it by the path given.
    std::ifstream in(path, std::ios::binary);
    if (!in) stopRun("cannot open the decay data \"" + path + "\"");
    std::ostringstream text;
    text << in.rdbuf();
    return parseDecayTable(text.str(), path);
}

// Only blanks are trimmed, not tabs, and the comparison is exact and case-sensitive: "  Pu-239 "
// finds Pu-239, but "pu-239" does not. The pointer is into table.entries and stays valid only
// while that vector is not changed.
const DecayTableEntry* findDecayEntry(const DecayTable& table, std::string_view nuclide)
{
    while (!nuclide.empty() && nuclide.front() == ' ') nuclide.remove_prefix(1);
    while (!nuclide.empty() && nuclide.back() == ' ') nuclide.remove_suffix(1);
    for (const DecayTableEntry& e : table.entries)
        if (e.nuclide == nuclide) return &e;
    return nullptr;
}
