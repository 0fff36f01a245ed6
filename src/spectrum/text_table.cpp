// text_table.cpp: plain text tables of counts (csv-text.md): one column of counts; energy (or
// channel) and counts; results.dat's lower edge, centre and counts; channel, energy and counts.
// Among them the exports that alpha labs have: an MCA's ASCII export, whose first line gives the
// start and the times and whose table is followed by the MCA's ROI report, and one count per
// line followed by "#" lines of times.
#include <algorithm>
#include <cmath>
#include <optional>

#include "spectrum/readers.h"

namespace {

/// What a plain-text column holds.
enum class Column { unknown, channel, energy, counts };

struct ColumnName {
    Column role = Column::unknown;
    double keVPerUnit = 0.0;  // 0: no unit given
    bool centre = false;      // an energy column that gives the channel centre
};

ColumnName columnName(std::string_view text)
{
    const std::string h = lowerCase(trimmed(text));
    ColumnName c;
    auto has = [&](const char* word) { return h.find(word) != std::string::npos; };
    auto startsWithWord = [&](std::string_view word) {
        return startsWith(h, word) && (h.size() == word.size() ||
                                       !std::isalpha(static_cast<unsigned char>(h[word.size()])));
    };
    if (startsWith(h, "channel") || startsWith(h, "chan") || startsWithWord("ch") ||
        startsWithWord("chn") || startsWith(h, "##") || startsWithWord("index") ||
        startsWithWord("bin")) {
        c.role = Column::channel;
    } else if (startsWith(h, "energy") || startsWithWord("en") || startsWithWord("e") ||
               startsWith(h, "e_") || startsWith(h, "lower edge") || startsWith(h, "centre") ||
               startsWith(h, "center")) {
        c.role = Column::energy;
        if (has("mev")) {
            c.keVPerUnit = 1000.0;
        } else if (has("kev")) {
            c.keVPerUnit = 1.0;
        } else if (has("(ev)") || has("[ev]") || has("_ev") || has(" ev")) {
            c.keVPerUnit = 0.001;
        }
        c.centre = has("centre") || has("center") || has("mid");
    } else if (startsWith(h, "count") || startsWith(h, "data") || startsWith(h, "signal") ||
               startsWith(h, "selection") || startsWith(h, "detector") ||
               startsWith(h, "content") || startsWith(h, "intensity")) {
        c.role = Column::counts;
    }
    return c;
}

/// The fields of a header line: split at commas, semicolons or tabs; at runs of two blanks when
/// that gives one field; at single blanks last.
std::vector<std::string_view> headerFields(std::string_view line)
{
    auto fields = splitFields(line, ",;\t");
    if (fields.size() > 1) return fields;
    std::vector<std::string_view> wide;
    std::size_t start = 0;
    while (start < line.size()) {
        std::size_t gap = line.find("  ", start);
        if (gap == std::string_view::npos) gap = line.size();
        if (!trimmed(line.substr(start, gap - start)).empty())
            wide.push_back(trimmed(line.substr(start, gap - start)));
        start = line.find_first_not_of(' ', gap);
        if (start == std::string_view::npos) break;
    }
    if (wide.size() > 1) return wide;
    return splitFields(line, " ");
}

/// "key: value" or "key = value" metadata (before the table or in a comment); true when used.
bool readMetadata(std::string_view line, Spectrum& s)
{
    std::size_t mark = line.find(':');
    const std::size_t equals = line.find('=');
    if (mark == std::string_view::npos || (equals != std::string_view::npos && equals < mark))
        mark = equals;
    if (mark == std::string_view::npos) return false;
    const std::string key = lowerCase(trimmed(line.substr(0, mark)));
    const std::string_view value = trimmed(line.substr(mark + 1));
    auto firstNumber = [&](double& v) {
        auto f = splitFields(value, " \t,;");
        return !f.empty() && parseNumber(f[0], v);
    };
    double v = 0.0;
    if (startsWith(key, "live time") || startsWith(key, "livetime") ||
        startsWith(key, "live_time")) {
        if (firstNumber(v)) s.liveTime = v;
        return true;
    }
    if (startsWith(key, "real time") || startsWith(key, "realtime") ||
        startsWith(key, "real_time")) {
        if (firstNumber(v)) s.realTime = v;
        return true;
    }
    if (startsWith(key, "start")) {
        setStartTime(s, value, DateOrder::either);
        return true;
    }
    if (key == "title") {
        s.title = std::string(value);
        return true;
    }
    if (key == "id") {  // an MCA's spectrum identifier; it writes this text when none was given
        if (value != "No spectrum identifier defined") s.title = std::string(value);
        return true;
    }
    if (key == "remark") {
        s.remarks.emplace_back(value);
        return true;
    }
    if (key == "detector") {
        s.detectorName = std::string(value);
        return true;
    }
    if (startsWith(key, "calibration")) {  // as csvText writes it: the lower-edge coefficients
        std::vector<double> c;
        for (auto f : splitFields(value, " \t,;")) {
            if (!parseNumber(f, v)) break;  // the numbers come first, then words may follow
            c.push_back(v);
        }
        if (!c.empty()) s.calibration = c;
        return true;
    }
    return false;
}

/// True when the column holds whole numbers that go up by exactly 1.
bool consecutiveWholeNumbers(const std::vector<double>& values, std::size_t columns,
                             std::size_t column)
{
    const std::size_t rows = values.size() / columns;
    for (std::size_t r = 0; r < rows; ++r) {
        const double v = values[r * columns + column];
        if (v != std::floor(v)) return false;
        if (r > 0 && v != values[(r - 1) * columns + column] + 1.0) return false;
    }
    return rows > 1;
}

/// A number written after `key` in `lowerLine` (its first field), as in "Elt: 000240 Seconds.".
bool numberAfter(std::string_view lowerLine, std::string_view key, double& value)
{
    const std::size_t at = lowerLine.find(key);
    if (at == std::string_view::npos) return false;
    const auto fields = splitFields(lowerLine.substr(at + key.size()), " \t");
    return !fields.empty() && parseNumber(fields[0], value);
}

/// "Real time 29.374 seconds": a time written after its name without a colon, as the "#" lines
/// after the counts of some acquisition programs give it; true when used.
bool readTimeWords(std::string_view line, Spectrum& s)
{
    const std::string lower = lowerCase(line);
    double v = 0.0;
    for (auto [key, time] :
         {std::pair{"live time", &s.liveTime}, std::pair{"real time", &s.realTime}}) {
        if (startsWith(lower, key) && numberAfter(lower, key, v)) {
            *time = v;
            return true;
        }
    }
    return false;
}

/// `text` with each run of blanks and tabs made one blank.
std::string collapsedBlanks(std::string_view text)
{
    std::string out;
    for (auto field : splitFields(text, " \t")) {
        if (!out.empty()) out += ' ';
        out += field;
    }
    return out;
}

/// One region of an MCA's ROI report: " ROI:01  Beg: 0690 Chn   End: 0716 Chn", then
/// "Gross Integral: 51268 cts   Net Integral: 47394 cts".
struct RoiReport {
    std::string label;  // "ROI:01"
    std::optional<double> begin, end, gross;
};

/// What the lines of a text table hold: the rows of numbers and what stands around them.
struct TextTable {
    std::vector<std::string_view> header;  // the names of the columns, when a line gives them
    std::vector<double> values;            // rows of `columns` numbers
    std::size_t columns = 0;
    std::vector<std::size_t> rowLines;        // the index of each row's line
    std::vector<RoiReport> rois;              // the ROI report after the table
    std::optional<double> announcedChannels;  // "Memory Size: 1024 Chls"

    std::size_t rows() const { return columns == 0 ? 0 : values.size() / columns; }
    double at(std::size_t row, std::size_t column) const { return values[row * columns + column]; }
    std::vector<double> column(std::size_t c) const
    {
        std::vector<double> out(rows());
        for (std::size_t r = 0; r < out.size(); ++r) out[r] = at(r, c);
        return out;
    }
};

/// The header lines of an MCA's ASCII export: "Jun 05 2023  09:20:31 am  Elt: 000240 Seconds.
/// Real Time: 000240" (start, live time, real time) and "Memory Size: 1024 Chls ..."; true
/// when `line` is one of them.
bool readExportHeader(std::string_view line, TextTable& t, Spectrum& s)
{
    const std::string lower = lowerCase(line);
    double v = 0.0;
    if (startsWith(lower, "memory size:")) {
        if (numberAfter(lower, "memory size:", v)) t.announcedChannels = v;
        s.remarks.push_back(collapsedBlanks(line));
        return true;
    }
    const std::size_t elapsed = lower.find("elt:");
    if (elapsed == std::string::npos || lower.find("real time:") == std::string::npos) return false;
    if (numberAfter(lower, "elt:", v)) s.liveTime = v;
    if (numberAfter(lower, "real time:", v)) s.realTime = v;
    setStartTime(s, line.substr(0, elapsed));
    return true;
}

/// One line of the ROI report: kept as a remark, and its channels and gross integral read.
void readRoiReportLine(std::string_view line, TextTable& t, Spectrum& s)
{
    if (line.empty()) return;
    s.remarks.push_back(collapsedBlanks(line));
    const std::string lower = lowerCase(line);
    double v = 0.0;
    if (startsWith(lower, "roi:")) {
        t.rois.push_back({std::string(splitFields(line, " \t")[0]), {}, {}, {}});
        if (numberAfter(lower, "beg:", v)) t.rois.back().begin = v;
        if (numberAfter(lower, "end:", v)) t.rois.back().end = v;
    } else if (!t.rois.empty() && numberAfter(lower, "gross integral:", v)) {
        t.rois.back().gross = v;
    }
}

/// The numbers of a row, or none when `line` is not all numbers. Semicolons separate the fields
/// of European spreadsheets, which write a decimal comma.
std::vector<double> rowNumbers(std::string_view line)
{
    std::string row(line);
    const bool semicolons = row.find(';') != std::string::npos;
    if (semicolons) std::replace(row.begin(), row.end(), ',', '.');
    const auto fields = splitFields(row, semicolons ? ";" : " \t,");
    std::vector<double> numbers;
    for (auto f : fields) {
        double v = 0.0;
        if (!parseNumber(trimmed(f), v)) return {};
        numbers.push_back(v);
    }
    return numbers;
}

/// True when `text` is a number written with a decimal comma: digits, one comma, digits.
bool decimalCommaNumber(std::string_view text)
{
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos || comma == 0 || comma + 1 == text.size()) return false;
    for (std::size_t k = 0; k < text.size(); ++k)
        if (k != comma && !std::isdigit(static_cast<unsigned char>(text[k]))) return false;
    return true;
}

/// The field of a row that is surely a number with a decimal comma, or "" when none is: a comma
/// inside a field of a row whose columns are separated by blanks or tabs ("0\t1,5"), or a comma
/// followed by a whole number with a leading zero ("0,000"), which no column of whole numbers
/// holds. Semicolons between the columns allow decimal commas, and rowNumbers reads them.
std::string_view decimalCommaField(std::string_view line)
{
    if (line.find(';') != std::string_view::npos) return {};
    const auto fields = splitFields(line, " \t");
    std::string_view found;
    for (auto f : fields) {
        double v = 0.0;
        if (decimalCommaNumber(f)) {
            if (found.empty()) found = f;
        } else if (!parseNumber(f, v)) {
            return {};  // words: not a row of the table
        }
    }
    if (found.empty() || fields.size() > 1) return found;
    const std::size_t comma = found.find(',');
    const std::string_view after = found.substr(comma + 1);
    return after.size() > 1 && after.front() == '0' ? found : std::string_view{};
}

/// What a message about a row adds when the row holds a comma between digits: perhaps a
/// decimal comma.
std::string decimalCommaHint(std::string_view line)
{
    for (auto f : splitFields(line, " \t"))
        if (decimalCommaNumber(f))
            return " (is the comma in \"" + std::string(f.substr(0, 20)) +
                   "\" a decimal comma? A table with decimal commas must separate its columns "
                   "with semicolons)";
    return "";
}

/// True when `line` reads as a summary after a table: words, then a number ("Total 50",
/// "Sum: 1234 counts").
bool summaryLine(std::string_view line)
{
    const auto fields = splitFields(line, " \t,;:=");
    if (fields.size() < 2 || !std::isalpha(static_cast<unsigned char>(fields[0][0]))) return false;
    for (auto f : fields) {
        double v = 0.0;
        if (parseNumber(f, v)) return true;
    }
    return false;
}

/// Reads the lines: metadata and a header before the table, its rows, comments anywhere (those
/// after the table that say nothing else are kept as remarks) and an ROI report after it.
TextTable scanLines(const std::vector<std::string_view>& lines, const std::string& name,
                    Spectrum& s)
{
    TextTable t;
    std::size_t linesBeforeTable = 0;
    bool report = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = trimmed(lines[i]);
        if (report) {
            readRoiReportLine(line, t, s);
            continue;
        }
        if (line.empty()) continue;
        if (line.front() == '#' || line.front() == '%' || startsWith(line, "//")) {
            line = trimmed(line.substr(line.front() == '/' ? 2 : 1));
            if (!readMetadata(line, s) && !readTimeWords(line, s) && t.columns > 0 && !line.empty())
                s.remarks.emplace_back(line);
            continue;
        }
        if (t.columns > 0 && line.find('#') != std::string_view::npos)
            line = trimmed(line.substr(0, line.find('#')));
        if (const std::string_view comma = decimalCommaField(line); !comma.empty())
            spectrumError(name, lineLabel(i) + ": \"" + std::string(comma.substr(0, 20)) +
                                    "\" is a number with a comma in it (a decimal comma?); "
                                    "columns separated by blanks, tabs or commas need a decimal "
                                    "point and no thousands separators (a table separated by "
                                    "semicolons may use a decimal comma)");
        const std::vector<double> numbers = rowNumbers(line);
        if (!numbers.empty()) {
            if (t.columns == 0) t.columns = numbers.size();
            if (numbers.size() != t.columns) {
                const std::string_view first = trimmed(lines[t.rowLines.front()]);
                std::string hint = decimalCommaHint(line);
                if (hint.empty()) hint = decimalCommaHint(first);
                spectrumError(name, lineLabel(i) + " holds " + std::to_string(numbers.size()) +
                                        " numbers, the lines of the table before it " +
                                        std::to_string(t.columns) + hint);
            }
            if (t.rows() >= maxSpectrumFileChannels)
                spectrumError(name, "more than " + std::to_string(maxSpectrumFileChannels) +
                                        " channels (2^20), the most read");
            t.values.insert(t.values.end(), numbers.begin(), numbers.end());
            t.rowLines.push_back(i);
            continue;
        }
        if (t.columns > 0) {
            report = startsWith(lowerCase(line), "roi:");
            if (!report && summaryLine(line))
                spectrumError(name, lineLabel(i) + ": \"" + std::string(line.substr(0, 40)) +
                                        "\" after the table looks like a summary line (a name and "
                                        "a number), not a row of counts; start it with \"#\" to "
                                        "keep it as a comment, or delete it");
            if (!report)
                spectrumError(name, lineLabel(i) + ": \"" + std::string(line.substr(0, 40)) +
                                        "\" is not a row of numbers like the lines before it" +
                                        decimalCommaHint(line));
            readRoiReportLine(line, t, s);
            continue;
        }
        if (readExportHeader(line, t, s) || readMetadata(line, s)) continue;
        t.header = headerFields(line);
        if (++linesBeforeTable > 75)
            spectrumError(name, "no table of numbers within the first 75 lines");
    }
    if (t.columns == 0) spectrumError(name, "no table of numbers found");
    return t;
}

/// Which column is what.
struct ColumnRoles {
    int channel = -1, energy = -1, counts = -1;
    ColumnName energyName;
    bool resultsDat = false;  // alphasim's results.dat: lower edge and centre in MeV, counts
};

/// The roles the header's names give; the counts column stays -1 when they name none.
ColumnRoles rolesFromHeader(const TextTable& t, const std::string& name, Spectrum& s)
{
    ColumnRoles r;
    for (std::size_t c = 0; c < t.columns; ++c) {
        const ColumnName n = columnName(t.header[c]);
        if (n.role == Column::channel && r.channel < 0) r.channel = static_cast<int>(c);
        if (n.role == Column::energy && r.energy < 0) {
            r.energy = static_cast<int>(c);
            r.energyName = n;
        }
        if (n.role == Column::counts && r.counts < 0) r.counts = static_cast<int>(c);
    }
    if (r.counts < 0 && r.energy >= 0 && t.columns == 2) r.counts = r.energy == 0 ? 1 : 0;
    if (r.counts < 0 && r.channel >= 0 && t.columns == 2) r.counts = r.channel == 0 ? 1 : 0;
    if (r.counts < 0) {
        for (auto h : t.header)
            if (lowerCase(h).find("eff") != std::string::npos)
                spectrumError(name, "an efficiency table, not a spectrum (no counts column)");
        r = ColumnRoles{};
        s.warnings.push_back(
            "the header names no counts column; the columns are read by their layout");
    }
    return r;
}

/// The roles the layout gives when no header names the counts column.
ColumnRoles rolesFromLayout(const TextTable& t, const std::string& name)
{
    ColumnRoles r;
    if (t.columns == 1) {
        r.counts = 0;
    } else if (t.columns == 2) {
        r.counts = 1;
        (consecutiveWholeNumbers(t.values, t.columns, 0) ? r.channel : r.energy) = 0;
    } else if (t.columns == 3) {
        r.counts = 2;
        bool edgeCentre = true;
        for (std::size_t row = 0; row < t.rows(); ++row)
            edgeCentre = edgeCentre && t.at(row, 1) > t.at(row, 0);
        if (consecutiveWholeNumbers(t.values, t.columns, 0)) {
            r.channel = 0;
            r.energy = 1;
        } else if (edgeCentre) {
            r.resultsDat = true;
            r.energy = 0;
            r.energyName.keVPerUnit = 1000.0;
        } else {
            spectrumError(name, "three columns that are neither lower edge, centre and counts "
                                "(results.dat) nor channel, energy and counts; a header line "
                                "naming them is needed");
        }
    } else {
        spectrumError(name, std::to_string(t.columns) +
                                " columns and no header naming the counts column");
    }
    return r;
}

ColumnRoles columnRoles(const TextTable& t, const std::string& name, Spectrum& s)
{
    ColumnRoles r;
    if (!t.header.empty() && t.header.size() == t.columns) {
        r = rolesFromHeader(t, name, s);
    } else if (!t.header.empty()) {
        s.warnings.push_back("the header has " + std::to_string(t.header.size()) + " names for " +
                             std::to_string(t.columns) + " columns: ignored");
    }
    if (r.counts < 0) r = rolesFromLayout(t, name);
    if (r.channel >= 0 &&
        !consecutiveWholeNumbers(t.values, t.columns, static_cast<std::size_t>(r.channel)) &&
        t.rows() > 1)
        spectrumError(name, "the channel column does not go up by 1 from line to line (from " +
                                lineLabel(t.rowLines.front()) + ")");
    return r;
}

/// The calibration through an energy column: the straight line, or the quadratic when the
/// energies bend.
void calibrateFromEnergyColumn(const TextTable& t, const ColumnRoles& r, const std::string& name,
                               Spectrum& s)
{
    const std::size_t rows = t.rows();
    auto energy = t.column(static_cast<std::size_t>(r.energy));
    double unit = r.energyName.keVPerUnit;
    if (unit == 0.0) {
        double largest = 0.0;
        for (double e : energy) largest = std::max(largest, std::fabs(e));
        // Alpha energies in keV are thousands; a column below 100 holds MeV, the unit
        // results.dat-like tables of older tools use.
        unit = largest < 100.0 ? 1000.0 : 1.0;
        s.warnings.push_back(std::string("the energy column gives no unit: read as ") +
                             (unit == 1000.0 ? "MeV (all values below 100)" : "keV"));
    }
    for (double& e : energy) e *= unit;
    for (std::size_t row = 1; row < rows; ++row)
        if (!(energy[row] > energy[row - 1]))
            spectrumError(name,
                          "the energy column does not increase at " + lineLabel(t.rowLines[row]));
    if (rows < 2)
        spectrumError(name,
                      "one row only: an energy column needs two channels to give a calibration");
    std::vector<double> position(rows);
    const double offset = r.energyName.centre ? 0.5 : 0.0;
    for (std::size_t row = 0; row < rows; ++row) position[row] = static_cast<double>(row) + offset;
    auto deviation = [&](const std::vector<double>& q) {
        double w = 0.0;
        for (std::size_t row = 0; row < rows; ++row)
            w = std::max(w, std::fabs(calibrationKeV(q, position[row]) - energy[row]));
        return w;
    };
    auto p = fitPolynomial(position, energy, 1);
    const double worstLine = p.empty() ? 0.0 : deviation(p);
    double worst = worstLine;
    if (!p.empty() && rows >= 3 && worstLine > 0.1 * std::fabs(p[1])) {
        auto q = fitPolynomial(position, energy, 2);
        if (!q.empty() && deviation(q) < worstLine) {
            p = q;
            worst = deviation(q);
        }
    }
    if (!p.empty() && worst > 0.25 * std::fabs(p[1]))
        s.warnings.push_back(
            "the energies do not follow a polynomial of the channel (largest deviation " +
            shortestNumber(worst) + " keV); the closest one is used");
    s.calibration = p;
    s.calibrationNote =
        r.resultsDat ? "results.dat layout: lower channel edge and centre (MeV), counts; the "
                       "calibration is the straight line through the lower edges"
                     : std::string("text table: the energy column read as the ") +
                           (r.energyName.centre ? "channel centre" : "lower channel edge") +
                           "; the calibration is the polynomial through it";
}

/// The ROI report against the table: each region's gross integral is the sum of the counts over
/// its channels, and the number of channels is the one the export's header announced.
void checkAgainstTable(const TextTable& t, const ColumnRoles& r, Spectrum& s)
{
    if (t.announcedChannels && *t.announcedChannels != static_cast<double>(t.rows()))
        s.warnings.push_back("the header announces " + shortestNumber(*t.announcedChannels) +
                             " channels; the table holds " + std::to_string(t.rows()));
    for (const RoiReport& roi : t.rois) {
        if (!roi.begin || !roi.end || !roi.gross) continue;
        const std::string channels =
            "channels " + shortestNumber(*roi.begin) + " to " + shortestNumber(*roi.end);
        double sum = 0.0;
        std::size_t inside = 0;
        for (std::size_t row = 0; row < t.rows(); ++row) {
            const double channel = r.channel >= 0 ? t.at(row, static_cast<std::size_t>(r.channel))
                                                  : static_cast<double>(row);
            if (channel >= *roi.begin && channel <= *roi.end) {
                sum += s.counts[row];
                ++inside;
            }
        }
        if (inside == 0) {
            s.warnings.push_back(roi.label + ": the report's " + channels +
                                 " are not in the table");
        } else if (sum != *roi.gross) {
            s.warnings.push_back(roi.label + ": the report's gross integral over " + channels +
                                 " is " + shortestNumber(*roi.gross) +
                                 " counts; the table's counts add up to " + shortestNumber(sum));
        }
    }
}

/// A one-column table whose first number is the number of the numbers after it (as some
/// programs write before the counts) loses it, with a note.
void dropChannelCountLine(TextTable& t, Spectrum& s)
{
    if (t.columns != 1 || !t.header.empty() || t.rows() < 3) return;
    const double first = t.values.front();
    if (first != static_cast<double>(t.rows() - 1)) return;
    s.notes.push_back(lineLabel(t.rowLines.front()) + ": " + shortestNumber(first) +
                      " is the number of channels that follow, not a count");
    t.values.erase(t.values.begin());
    t.rowLines.erase(t.rowLines.begin());
}

}  // namespace

Spectrum readText(std::string_view bytes, const std::string& name)
{
    Spectrum s;
    s.format = "text";
    TextTable t = scanLines(textLines(withoutBom(bytes)), name, s);
    dropChannelCountLine(t, s);
    const ColumnRoles roles = columnRoles(t, name, s);
    s.counts = t.column(static_cast<std::size_t>(roles.counts));
    // The channel column numbers the MCA's channels: the first is kept (a table may start at
    // channel 100), while the counts and any calibration count the stored channels from 0.
    if (roles.channel >= 0 && t.rows() > 0) {
        const double first = t.at(0, static_cast<std::size_t>(roles.channel));
        if (std::fabs(first) < 1e9) s.firstChannel = static_cast<long>(first);
    }
    if (roles.energy >= 0 && s.calibration.empty()) calibrateFromEnergyColumn(t, roles, name, s);
    checkAgainstTable(t, roles, s);
    return s;
}
