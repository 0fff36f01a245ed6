// text_readers.cpp: the ASCII spectrum formats: ORTEC/IAEA .Spe, IMS2.0 PHD (alphasim's
// result.phd among them), Amptek .mca and plain text tables (spe.md, ims-phd.md, csv-text.md).
#include <algorithm>
#include <cmath>

#include "spectrum/readers.h"

namespace {

std::string_view withoutBom(std::string_view bytes)
{
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    return bytes;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

std::string lineLabel(std::size_t index)
{
    return "line " + std::to_string(index + 1);
}

/// A count read from a text field; a field that is not a number ends the run.
double countField(std::string_view field, const std::string& name, std::size_t lineIndex)
{
    double value = 0.0;
    if (!parseNumber(field, value)) {
        const std::string shown(field.substr(0, 40));
        spectrumError(name, lineLabel(lineIndex) + ": \"" + shown +
                                (field.size() > 40 ? "..." : "") + "\" is not a number");
    }
    return value;
}

/// Adds a channel to `counts`, ending the run when the file holds more than the limit.
void addCount(std::vector<double>& counts, double value, const std::string& name)
{
    if (counts.size() >= maxSpectrumFileChannels)
        spectrumError(name, "more than " + std::to_string(maxSpectrumFileChannels) +
                                " channels (2^20), the most read");
    counts.push_back(value);
}

/// A polynomial through calibration points (channel, keV): linear for 2 to 4 points, quadratic
/// for 5 or more; empty (and a warning) when the points do not give one.
std::vector<double> calibrationThroughPoints(const std::vector<double>& channel,
                                             const std::vector<double>& energy,
                                             std::vector<std::string>& warnings)
{
    if (channel.empty())
        return {};
    if (channel.size() == 1) {
        warnings.push_back("one energy calibration point only: no calibration");
        return {};
    }
    auto p = fitPolynomial(channel, energy, channel.size() >= 5 ? 2 : 1);
    if (p.empty())
        warnings.push_back(
            "the energy calibration points do not determine a calibration: none used");
    return p;
}

}  // namespace

// ORTEC / IAEA .Spe: blocks "$NAME:" and their lines.
Spectrum readSpe(std::string_view bytes, const std::string& name)
{
    const auto lines = textLines(withoutBom(bytes));
    Spectrum s;
    s.format = "spe";
    std::vector<double> mcaCal, enerFit;
    bool haveData = false;
    double firstChannel = 0.0;
    std::size_t i = 0;
    auto isBlock = [&](std::size_t k) {
        return k < lines.size() && startsWith(trimmed(lines[k]), "$");
    };
    while (i < lines.size() && !isBlock(i))
        ++i;  // vendor lines before the first block
    while (i < lines.size()) {
        const std::string block = lowerCase(trimmed(lines[i]));
        const std::size_t blockLine = i;
        std::size_t end = i + 1;
        while (end < lines.size() && !isBlock(end))
            ++end;
        std::vector<std::string_view> body;
        for (std::size_t k = i + 1; k < end; ++k)
            body.push_back(trimmed(lines[k]));
        auto firstLine = [&]() -> std::string_view {
            for (auto line : body)
                if (!line.empty())
                    return line;
            return {};
        };
        if (block == "$endrecord:")
            break;
        if (block == "$spec_id:") {
            s.title = std::string(firstLine());
        } else if (block == "$spec_rem:") {
            for (auto line : body) {
                if (line.empty())
                    continue;
                s.remarks.emplace_back(line);
                if (startsWith(line, "DETDESC#"))
                    s.detectorName = std::string(trimmed(line.substr(8)));
            }
        } else if (block == "$date_mea:") {
            s.startTime = parseDateTime(firstLine());
            if (s.startTime.empty() && !firstLine().empty())
                s.warnings.push_back("the start date \"" + std::string(firstLine().substr(0, 40)) +
                                     "\" cannot be read; no start time");
        } else if (block == "$meas_tim:") {
            auto f = splitFields(firstLine(), " \t,");
            double live = 0.0, real = 0.0;
            if (f.size() < 2 || !parseNumber(f[0], live) || !parseNumber(f[1], real))
                spectrumError(name, lineLabel(blockLine + 1) +
                                        ": $MEAS_TIM: needs the live and the real time (s)");
            s.liveTime = live;
            s.realTime = real > 0.0 ? real : live;
        } else if (block == "$data:") {
            std::size_t k = i + 1;
            while (k < end && trimmed(lines[k]).empty())
                ++k;
            auto range =
                k < end ? splitFields(trimmed(lines[k]), " \t,") : std::vector<std::string_view>{};
            double first = 0.0, last = 0.0;
            if (range.size() != 2 || !parseNumber(range[0], first) ||
                !parseNumber(range[1], last) || first != std::floor(first) ||
                last != std::floor(last) || first < 0.0)
                spectrumError(name,
                              lineLabel(k) +
                                  ": $DATA: must start with the first and last channel numbers");
            if (last < first)
                spectrumError(name, lineLabel(k) + ": $DATA: the last channel is below the first");
            if (last - first + 1.0 > static_cast<double>(maxSpectrumFileChannels))
                spectrumError(name, lineLabel(k) + ": $DATA: announces " +
                                        shortestNumber(last - first + 1.0) + " channels; at most " +
                                        std::to_string(maxSpectrumFileChannels) +
                                        " (2^20) are read");
            const auto expected = static_cast<std::size_t>(last - first + 1.0);
            s.counts.reserve(expected);
            for (++k; k < end; ++k)
                for (auto field : splitFields(lines[k], " \t,"))
                    addCount(s.counts, countField(field, name, k), name);
            if (s.counts.size() != expected)
                s.warnings.push_back("$DATA: announces " + std::to_string(expected) +
                                     " channels and holds " + std::to_string(s.counts.size()));
            firstChannel = first;
            haveData = true;
        } else if (block == "$mca_cal:" || block == "$ener_fit:") {
            std::vector<double> values;
            bool countLine = block == "$mca_cal:";
            for (auto line : body) {
                if (line.empty())
                    continue;
                if (countLine) {  // the number of coefficients
                    countLine = false;
                    continue;
                }
                for (auto field : splitFields(line, " \t,")) {
                    double v = 0.0;
                    if (parseNumber(field, v))
                        values.push_back(v);  // a unit word ("keV") is skipped
                }
                break;
            }
            (block == "$mca_cal:" ? mcaCal : enerFit) = values;
        }
        i = end;
    }
    if (!haveData)
        spectrumError(name, "no $DATA: block");
    std::vector<double> p = !mcaCal.empty() ? mcaCal : enerFit;
    if (!p.empty() && std::any_of(p.begin(), p.end(), [](double v) { return v != 0.0; })) {
        // ORTEC: P(n) is the centre of channel n, counted from 0; the first value is channel
        // `first`.
        s.calibration = shiftCalibration(p, firstChannel - 0.5);
        s.calibrationNote =
            "ORTEC .Spe: the file's coefficients give the centre of channel n counted from 0; "
            "re-expanded for the lower edge (shift of " +
            shortestNumber(firstChannel - 0.5) + " channel)";
    } else if (!p.empty()) {
        s.calibration = p;  // all zeros: checkSpectrum says so and drops it
    }
    return s;
}

// IMS2.0 pulse-height data: "#Block" lines, "STOP" at the end.
Spectrum readPhd(std::string_view bytes, const std::string& name)
{
    const auto lines = textLines(withoutBom(bytes));
    std::size_t i = 0;
    while (i < lines.size() && trimmed(lines[i]).empty())
        ++i;
    if (i == lines.size() || !startsWith(trimmed(lines[i]), "BEGIN"))
        spectrumError(name, "not an IMS2.0 message (it does not start with BEGIN)");
    Spectrum s;
    s.format = "phd";
    std::vector<double> calChannel, calEnergy;
    bool haveSpectrum = false, simulated = false, overflowedRow = false;
    double span = 0.0;
    std::string block;
    bool firstSpectrumLine = false;
    std::size_t declared = 0;
    for (++i; i < lines.size(); ++i) {
        const std::string_view line = trimmed(lines[i]);
        if (line == "STOP")
            break;
        if (startsWith(lines[i], "#")) {
            block = lowerCase(splitFields(line, " \t").front());
            if (block == "#g_spectrum") {
                haveSpectrum = true;
                firstSpectrumLine = true;
                s.counts.clear();
            }
            continue;
        }
        if (line.empty())
            continue;
        auto fields = splitFields(line, " \t");
        if (block == "#comment") {
            s.remarks.emplace_back(line);
            if (line == "--> Simulated spectrum <--")
                simulated = true;
            if (startsWith(line, "Full detector name "))
                s.detectorName = std::string(trimmed(line.substr(19)));
        } else if (block == "#acquisition") {
            if (fields.size() < 4)
                spectrumError(name,
                              lineLabel(i) + ": #Acquisition needs date, time, real and live time");
            s.startTime = parseDateTime(std::string(fields[0]) + " " + std::string(fields[1]));
            double real = 0.0, live = 0.0;
            if (!parseNumber(fields[2], real) || !parseNumber(fields[3], live))
                spectrumError(name, lineLabel(i) +
                                        ": #Acquisition: the real and live times are not numbers");
            s.realTime = real;
            s.liveTime = live;
            block.clear();
        } else if (block == "#g_energy") {
            double energy = 0.0, channel = 0.0;
            if (line.find('*') !=
                std::string_view::npos) {  // a fixed field too narrow for its value
                if (!overflowedRow)
                    s.warnings.push_back(
                        lineLabel(i) + ": #g_Energy rows with overflowed fields (***) are skipped");
                overflowedRow = true;
                continue;
            }
            if (fields.size() < 2 || !parseNumber(fields[0], energy) ||
                !parseNumber(fields[1], channel))
                spectrumError(name,
                              lineLabel(i) + ": a #g_Energy row needs an energy and a channel");
            calEnergy.push_back(energy);
            calChannel.push_back(channel);
        } else if (block == "#g_spectrum" && firstSpectrumLine) {
            firstSpectrumLine = false;
            double n = 0.0;
            if (!parseNumber(fields[0], n) || n < 1.0 || n != std::floor(n))
                spectrumError(name, lineLabel(i) +
                                        ": #g_Spectrum must start with the number of channels");
            if (n > static_cast<double>(maxSpectrumFileChannels))
                spectrumError(name, lineLabel(i) + ": #g_Spectrum announces " + shortestNumber(n) +
                                        " channels; at most " +
                                        std::to_string(maxSpectrumFileChannels) +
                                        " (2^20) are read");
            declared = static_cast<std::size_t>(n);
            if (fields.size() >= 2 && !parseNumber(fields[1], span))
                span = 0.0;
            s.counts.assign(declared, 0.0);
        } else if (block == "#g_spectrum") {
            double first = 0.0;
            if (!parseNumber(fields[0], first) || first != std::floor(first))
                spectrumError(name, lineLabel(i) +
                                        ": a #g_Spectrum row must start with its channel number");
            for (std::size_t k = 1; k < fields.size(); ++k) {
                const double channel = first + static_cast<double>(k) - 1.0;  // numbered from 1
                if (channel < 1.0 || channel > static_cast<double>(declared))
                    spectrumError(name, lineLabel(i) + ": channel " + shortestNumber(channel) +
                                            " outside 1.." + std::to_string(declared));
                s.counts[static_cast<std::size_t>(channel) - 1] = countField(fields[k], name, i);
            }
        }
    }
    if (!haveSpectrum)
        spectrumError(name, "no #g_Spectrum block");
    if (s.counts.empty())
        spectrumError(name, "the #g_Spectrum block is empty");
    auto p = calibrationThroughPoints(calChannel, calEnergy, s.warnings);
    if (!p.empty() && simulated) {
        // alphasim's result.phd: rows (E - w/2, E/w) while channel n (from 1) holds
        // n <= E/w < n + 1, as results.dat says. The lower edge of element k is w (k + 1),
        // which is P(k + 1.5).
        s.calibration = shiftCalibration(p, 1.5);
        s.calibrationNote =
            "alphasim result.phd: channel n (from 1) holds n <= E/binWidth < n + 1 (as in "
            "results.dat), the #g_Energy rows give E - binWidth/2 at E/binWidth; lower edge of "
            "stored channel k is binWidth (k + 1)";
    } else if (!p.empty()) {
        s.calibration = shiftCalibration(p, 0.5);
        s.calibrationNote =
            "IMS2.0 PHD: #g_Energy channels read as channel centres counted from 1; re-expanded "
            "for the lower edge counted from 0 (shift of +0.5 channel)";
    } else if (span > 0.0) {
        s.calibration = {0.0, span / static_cast<double>(s.counts.size())};
        s.calibrationNote =
            "IMS2.0 PHD: no #g_Energy calibration; linear from 0 to the energy span of "
            "#g_Spectrum";
        s.warnings.push_back(
            "no #g_Energy calibration: the energy span of #g_Spectrum is spread over the channels");
    }
    return s;
}

// Amptek .mca (DppMCA): "<<SECTION>>" lines, "TAG - value" lines, counts between <<DATA>> and
// <<END>>.
Spectrum readMca(std::string_view bytes, const std::string& name)
{
    const auto lines = textLines(withoutBom(bytes));
    Spectrum s;
    s.format = "mca";
    std::string section;
    std::vector<double> calChannel, calEnergy;
    double unit = 1.0;  // keV per calibration unit
    bool haveData = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = trimmed(lines[i]);
        if (line.empty())
            continue;
        if (startsWith(line, "<<")) {
            section = lowerCase(line);
            if (section == "<<data>>")
                haveData = true;
            if (section == "<<end>>" && haveData)
                break;
            continue;
        }
        const std::size_t dash = line.find(" - ");
        const std::string key =
            dash == std::string_view::npos ? "" : lowerCase(trimmed(line.substr(0, dash)));
        const std::string_view value =
            dash == std::string_view::npos ? "" : trimmed(line.substr(dash + 3));
        if (section == "<<data>>") {
            addCount(s.counts, countField(line, name, i), name);
        } else if (section == "<<pmca spectrum>>") {
            double v = 0.0;
            if (key == "live_time" && parseNumber(value, v))
                s.liveTime = v;
            if (key == "real_time" && parseNumber(value, v))
                s.realTime = v;
            if (key == "start_time")
                s.startTime = parseDateTime(value);
            if (key == "description" && !value.empty())
                s.title = std::string(value);
            if (key == "tag" && !value.empty())
                s.remarks.push_back("Tag: " + std::string(value));
        } else if (section == "<<calibration>>") {
            if (key == "label") {
                const std::string label = lowerCase(value);
                if (label.find("mev") != std::string::npos) {
                    unit = 1000.0;
                } else if (label.find("kev") == std::string::npos &&
                           label.find("ev") != std::string::npos) {
                    unit = 0.001;
                }
                continue;
            }
            auto f = splitFields(line, " \t");
            double channel = 0.0, energy = 0.0;
            if (f.size() >= 2 && parseNumber(f[0], channel) && parseNumber(f[1], energy)) {
                calChannel.push_back(channel);
                calEnergy.push_back(energy * unit);
            }
        }
    }
    if (!haveData)
        spectrumError(name, "no <<DATA>> section");
    auto p = calibrationThroughPoints(calChannel, calEnergy, s.warnings);
    if (!p.empty()) {
        s.calibration = shiftCalibration(p, -0.5);
        s.calibrationNote =
            "Amptek .mca: calibration points read as channel centres counted from 0; "
            "re-expanded for the lower edge (shift of -0.5 channel)";
    }
    return s;
}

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
        startsWith(h, "##") || startsWithWord("index") || startsWithWord("bin")) {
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
    if (fields.size() > 1)
        return fields;
    std::vector<std::string_view> wide;
    std::size_t start = 0;
    while (start < line.size()) {
        std::size_t gap = line.find("  ", start);
        if (gap == std::string_view::npos)
            gap = line.size();
        if (!trimmed(line.substr(start, gap - start)).empty())
            wide.push_back(trimmed(line.substr(start, gap - start)));
        start = line.find_first_not_of(' ', gap);
        if (start == std::string_view::npos)
            break;
    }
    if (wide.size() > 1)
        return wide;
    return splitFields(line, " ");
}

/// "key: value" or "key = value" metadata (before the table or in a comment); true when used.
bool readMetadata(std::string_view line, Spectrum& s)
{
    std::size_t mark = line.find(':');
    const std::size_t equals = line.find('=');
    if (mark == std::string_view::npos || (equals != std::string_view::npos && equals < mark))
        mark = equals;
    if (mark == std::string_view::npos)
        return false;
    const std::string key = lowerCase(trimmed(line.substr(0, mark)));
    const std::string_view value = trimmed(line.substr(mark + 1));
    auto firstNumber = [&](double& v) {
        auto f = splitFields(value, " \t,;");
        return !f.empty() && parseNumber(f[0], v);
    };
    double v = 0.0;
    if (startsWith(key, "live time") || startsWith(key, "livetime") ||
        startsWith(key, "live_time")) {
        if (firstNumber(v))
            s.liveTime = v;
        return true;
    }
    if (startsWith(key, "real time") || startsWith(key, "realtime") ||
        startsWith(key, "real_time")) {
        if (firstNumber(v))
            s.realTime = v;
        return true;
    }
    if (startsWith(key, "start")) {
        s.startTime = parseDateTime(value);
        return true;
    }
    if (key == "title") {
        s.title = std::string(value);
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
            if (!parseNumber(f, v))
                break;  // the numbers come first, then words may follow
            c.push_back(v);
        }
        if (!c.empty())
            s.calibration = c;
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
        if (v != std::floor(v))
            return false;
        if (r > 0 && v != values[(r - 1) * columns + column] + 1.0)
            return false;
    }
    return rows > 1;
}

}  // namespace

// Plain text: one column of counts; energy (or channel) and counts; results.dat's lower edge,
// centre and counts; channel, energy and counts; with or without a header, separated by commas,
// blanks, tabs or semicolons (then a decimal comma is allowed).
Spectrum readText(std::string_view bytes, const std::string& name)
{
    const auto lines = textLines(withoutBom(bytes));
    Spectrum s;
    s.format = "text";
    std::vector<std::string_view> header;
    std::vector<double> values;  // rows of `columns` numbers
    std::size_t columns = 0, firstRowLine = 0, linesBeforeTable = 0;
    std::vector<std::size_t> rowLines;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = trimmed(lines[i]);
        if (line.empty())
            continue;
        if (line.front() == '#' || line.front() == '%' || startsWith(line, "//")) {
            line.remove_prefix(line.front() == '/' ? 2 : 1);
            readMetadata(trimmed(line), s);
            continue;
        }
        if (columns > 0 && line.find('#') != std::string_view::npos)
            line = trimmed(line.substr(0, line.find('#')));
        std::string row(line);
        const bool semicolons = row.find(';') != std::string::npos;
        if (semicolons)
            std::replace(row.begin(), row.end(), ',', '.');  // decimal commas
        auto fields = splitFields(row, semicolons ? ";" : " \t,");
        std::vector<double> numbers;
        for (auto f : fields) {
            double v = 0.0;
            if (!parseNumber(trimmed(f), v))
                break;
            numbers.push_back(v);
        }
        if (!fields.empty() && numbers.size() == fields.size()) {
            if (columns == 0) {
                columns = numbers.size();
                firstRowLine = i;
            } else if (numbers.size() != columns) {
                spectrumError(name, lineLabel(i) + " holds " + std::to_string(numbers.size()) +
                                        " numbers, the lines of the table before it " +
                                        std::to_string(columns));
            }
            if (values.size() / columns >= maxSpectrumFileChannels)
                spectrumError(name, "more than " + std::to_string(maxSpectrumFileChannels) +
                                        " channels (2^20), the most read");
            values.insert(values.end(), numbers.begin(), numbers.end());
            rowLines.push_back(i);
            continue;
        }
        if (columns > 0) {
            spectrumError(name, lineLabel(i) + ": \"" + std::string(line.substr(0, 40)) +
                                    "\" is not a row of numbers like the lines before it");
        }
        if (readMetadata(line, s))
            continue;
        header = headerFields(line);
        if (++linesBeforeTable > 75)
            spectrumError(name, "no table of numbers within the first 75 lines");
    }
    if (columns == 0)
        spectrumError(name, "no table of numbers found");
    const std::size_t rows = values.size() / columns;
    auto column = [&](std::size_t c) {
        std::vector<double> out(rows);
        for (std::size_t r = 0; r < rows; ++r)
            out[r] = values[r * columns + c];
        return out;
    };

    // Which column is what: the header's names, else the layout.
    int channelColumn = -1, energyColumn = -1, countsColumn = -1;
    ColumnName energyName;
    bool resultsDat = false;
    if (!header.empty() && header.size() == columns) {
        for (std::size_t c = 0; c < columns; ++c) {
            const ColumnName n = columnName(header[c]);
            if (n.role == Column::channel && channelColumn < 0)
                channelColumn = static_cast<int>(c);
            if (n.role == Column::energy && energyColumn < 0) {
                energyColumn = static_cast<int>(c);
                energyName = n;
            }
            if (n.role == Column::counts && countsColumn < 0)
                countsColumn = static_cast<int>(c);
        }
        if (countsColumn < 0 && energyColumn >= 0 && columns == 2)
            countsColumn = energyColumn == 0 ? 1 : 0;
        if (countsColumn < 0 && channelColumn >= 0 && columns == 2)
            countsColumn = channelColumn == 0 ? 1 : 0;
        if (countsColumn < 0) {
            for (auto h : header)
                if (lowerCase(h).find("eff") != std::string::npos)
                    spectrumError(name, "an efficiency table, not a spectrum (no counts column)");
            channelColumn = energyColumn = -1;
            s.warnings.push_back(
                "the header names no counts column; the columns are read by their layout");
        }
    } else if (!header.empty()) {
        s.warnings.push_back("the header has " + std::to_string(header.size()) + " names for " +
                             std::to_string(columns) + " columns: ignored");
    }
    if (countsColumn < 0) {
        if (columns == 1) {
            countsColumn = 0;
        } else if (columns == 2) {
            countsColumn = 1;
            (consecutiveWholeNumbers(values, columns, 0) ? channelColumn : energyColumn) = 0;
        } else if (columns == 3) {
            countsColumn = 2;
            const auto a = column(0), b = column(1);
            bool edgeCentre = true;
            for (std::size_t r = 0; r < rows; ++r)
                edgeCentre = edgeCentre && b[r] > a[r];
            if (consecutiveWholeNumbers(values, columns, 0)) {
                channelColumn = 0;
                energyColumn = 1;
            } else if (edgeCentre) {
                resultsDat = true;  // alphasim's results.dat: lower edge and centre in MeV
                energyColumn = 0;
                energyName.keVPerUnit = 1000.0;
            } else {
                spectrumError(name,
                              "three columns that are neither lower edge, centre and counts "
                              "(results.dat) nor "
                              "channel, energy and counts; a header line naming them is needed");
            }
        } else {
            spectrumError(name, std::to_string(columns) +
                                    " columns and no header naming the counts column");
        }
    }
    s.counts = column(static_cast<std::size_t>(countsColumn));
    if (channelColumn >= 0 &&
        !consecutiveWholeNumbers(values, columns, static_cast<std::size_t>(channelColumn)) &&
        rows > 1)
        spectrumError(name, "the channel column does not go up by 1 from line to line (from " +
                                lineLabel(firstRowLine) + ")");
    if (energyColumn >= 0 && s.calibration.empty()) {
        auto energy = column(static_cast<std::size_t>(energyColumn));
        double unit = energyName.keVPerUnit;
        if (unit == 0.0) {
            double largest = 0.0;
            for (double e : energy)
                largest = std::max(largest, std::fabs(e));
            // Alpha energies in keV are thousands; a column below 100 holds MeV, the unit
            // results.dat-like tables of older tools use.
            unit = largest < 100.0 ? 1000.0 : 1.0;
            s.warnings.push_back(std::string("the energy column gives no unit: read as ") +
                                 (unit == 1000.0 ? "MeV (all values below 100)" : "keV"));
        }
        for (double& e : energy)
            e *= unit;
        for (std::size_t r = 1; r < rows; ++r)
            if (!(energy[r] > energy[r - 1]))
                spectrumError(name,
                              "the energy column does not increase at " + lineLabel(rowLines[r]));
        if (rows < 2)
            spectrumError(
                name, "one row only: an energy column needs two channels to give a calibration");
        std::vector<double> position(rows);
        const double offset = energyName.centre ? 0.5 : 0.0;
        for (std::size_t r = 0; r < rows; ++r)
            position[r] = static_cast<double>(r) + offset;
        auto p = fitPolynomial(position, energy, 1);
        double worst = 0.0;
        auto deviation = [&](const std::vector<double>& q) {
            double w = 0.0;
            for (std::size_t r = 0; r < rows; ++r) {
                double e = 0.0;
                for (std::size_t k = q.size(); k-- > 0;)
                    e = e * position[r] + q[k];
                w = std::max(w, std::fabs(e - energy[r]));
            }
            return w;
        };
        if (!p.empty())
            worst = deviation(p);
        if (!p.empty() && rows >= 3 && worst > 0.1 * std::fabs(p[1])) {
            auto q = fitPolynomial(position, energy, 2);
            if (!q.empty() && deviation(q) < worst) {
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
            resultsDat ? "results.dat layout: lower channel edge and centre (MeV), counts; the "
                         "calibration is the straight line through the lower edges"
                       : std::string("text table: the energy column read as the ") +
                             (energyName.centre ? "channel centre" : "lower channel edge") +
                             "; the calibration is the polynomial through it";
    }
    return s;
}
