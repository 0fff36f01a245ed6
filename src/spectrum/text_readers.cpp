// text_readers.cpp: the ASCII spectrum formats with blocks or sections: ORTEC/IAEA .Spe, IMS2.0
// PHD (alphasim's result.phd among them) and Amptek .mca. Plain text tables: text_table.cpp.
#include <algorithm>
#include <cmath>

#include "spectrum/readers.h"

namespace {

/// A count read from a text field; a field that is not a number ends the run.
double countField(std::string_view field, const std::string& name, std::size_t lineIndex)
{
    double value = 0.0;
    if (!parseNumber(field, value)) {
        // At most 40 characters of the field are shown in the message, with "..." added when it
        // was longer.
        const std::string shown(field.substr(0, 40));
        spectrumError(name, lineLabel(lineIndex) + ": \"" + shown +
                                (field.size() > 40 ? "..." : "") + "\" is not a number");
    }
    return value;
}

/// Adds a channel to `counts`, ending the run when the file holds more than the limit.
void addCount(std::vector<double>& counts, double value, const std::string& name)
{
    // The limit is checked before each push, so the count never exceeds 2^20. The value that would
    // be number 2^20 + 1 ends the run.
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
    // With no points at all, no calibration is returned and no warning is given, since the file
    // offered none.
    if (channel.empty()) return {};
    if (channel.size() == 1) {
        warnings.push_back("one energy calibration point only: no calibration");
        return {};
    }
    // With 2 to 4 points the fit is a straight line; with 5 or more it is a quadratic. An empty
    // result from fitPolynomial means the points fix no polynomial, for example when all their
    // channels are equal.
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
    // The lines are read with any byte-order mark removed. Blocks are found by a leading "$" on
    // the trimmed line, so indented block names count too.
    const auto lines = textLines(withoutBom(bytes));
    Spectrum s;
    s.format = "spe";
    std::vector<double> mcaCal, enerFit;
    bool haveData = false;
    // This stays 0 until a $DATA: block is read. It sets the shift of the calibration below, so a
    // calibration block placed before $DATA: still uses the right first channel.
    double firstChannel = 0.0;
    std::size_t i = 0;
    auto isBlock = [&](std::size_t k) {
        return k < lines.size() && startsWith(trimmed(lines[k]), "$");
    };
    while (i < lines.size() && !isBlock(i)) ++i;  // vendor lines before the first block
    while (i < lines.size()) {
        // The whole trimmed header line is lower-cased and compared, so "$DATA:" matches "$data:".
        // Text after the colon on the same line makes a block unknown, and its lines are skipped.
        const std::string block = lowerCase(trimmed(lines[i]));
        const std::size_t blockLine = i;
        // A block runs to the next "$" line or the end of the file. `body` holds its lines,
        // trimmed and including blank ones.
        std::size_t end = i + 1;
        while (end < lines.size() && !isBlock(end)) ++end;
        std::vector<std::string_view> body;
        for (std::size_t k = i + 1; k < end; ++k) body.push_back(trimmed(lines[k]));
        auto firstLine = [&]() -> std::string_view {
            for (auto line : body)
                if (!line.empty()) return line;
            return {};
        };
        // $ENDRECORD: ends the reading, and any blocks after it are ignored.
        if (block == "$endrecord:") break;
        if (block == "$spec_id:") {
            s.title = std::string(firstLine());
        } else if (block == "$spec_rem:") {
            for (auto line : body) {
                if (line.empty()) continue;
                s.remarks.emplace_back(line);
                // Only the text after the 8-character "DETDESC#" prefix becomes the detector name.
                // The whole line is also kept as a remark.
                if (startsWith(line, "DETDESC#"))
                    s.detectorName = std::string(trimmed(line.substr(8)));
            }
        } else if (block == "$date_mea:") {
            setStartTime(s, firstLine());
        } else if (block == "$meas_tim:") {
            auto f = splitFields(firstLine(), " \t,");
            double live = 0.0, real = 0.0;
            if (f.size() < 2 || !parseNumber(f[0], live) || !parseNumber(f[1], real))
                spectrumError(name, lineLabel(blockLine + 1) +
                                        ": $MEAS_TIM: needs the live and the real time (s)");
            s.liveTime = live;
            // A real time of zero or below is replaced by the live time. Only the live time must
            // be a valid number.
            s.realTime = real > 0.0 ? real : live;
        } else if (block == "$data:") {
            // The first non-blank line after $DATA: gives the range. The counts follow on the
            // lines up to the next block.
            std::size_t k = i + 1;
            while (k < end && trimmed(lines[k]).empty()) ++k;
            auto range =
                k < end ? splitFields(trimmed(lines[k]), " \t,") : std::vector<std::string_view>{};
            double first = 0.0, last = 0.0;
            // The range must be two whole numbers with the first at 0 or above. For example, "0
            // 1023" announces 1024 channels.
            if (range.size() != 2 || !parseNumber(range[0], first) ||
                !parseNumber(range[1], last) || first != std::floor(first) ||
                last != std::floor(last) || first < 0.0)
                spectrumError(name,
                              lineLabel(k) +
                                  ": $DATA: must start with the first and last channel numbers");
            if (last < first)
                spectrumError(name, lineLabel(k) + ": $DATA: the last channel is below the first");
            // The size is checked as a double before the cast to size_t, so an absurd range cannot
            // wrap around.
            if (last - first + 1.0 > static_cast<double>(maxSpectrumFileChannels))
                spectrumError(name, lineLabel(k) + ": $DATA: announces " +
                                        shortestNumber(last - first + 1.0) + " channels; at most " +
                                        std::to_string(maxSpectrumFileChannels) +
                                        " (2^20) are read");
            const auto expected = static_cast<std::size_t>(last - first + 1.0);
            s.counts.reserve(expected);
            // Every field of every remaining line in the block is a count, whatever the line
            // layout. addCount stops the run past 2^20 values.
            for (++k; k < end; ++k)
                for (auto field : splitFields(lines[k], " \t,"))
                    addCount(s.counts, countField(field, name, k), name);
            // A file cut short (or run on) misplaces nothing but is not the measurement: the
            // counts of the missing channels are not zero, they are not known.
            if (s.counts.size() != expected)
                spectrumError(name, "$DATA: announces " + std::to_string(expected) + " channels (" +
                                        shortestNumber(first) + " to " + shortestNumber(last) +
                                        ") and holds " + std::to_string(s.counts.size()) +
                                        (s.counts.size() < expected ? ": the file is cut short"
                                                                    : ": more counts than that"));
            firstChannel = first;
            s.firstChannel = static_cast<long>(first);
            haveData = true;
        } else if (block == "$mca_cal:" || block == "$ener_fit:") {
            std::vector<double> values;
            // In $MCA_CAL: the first non-blank line holds the number of coefficients and is
            // skipped. $ENER_FIT: has no such line.
            bool countLine = block == "$mca_cal:";
            for (auto line : body) {
                if (line.empty()) continue;
                if (countLine) {  // the number of coefficients
                    countLine = false;
                    continue;
                }
                for (auto field : splitFields(line, " \t,")) {
                    double v = 0.0;
                    if (parseNumber(field, v))
                        values.push_back(v);  // a unit word ("keV") is skipped
                }
                // Only the first line of coefficients is read. Any later lines in the block are
                // ignored.
                break;
            }
            (block == "$mca_cal:" ? mcaCal : enerFit) = values;
        }
        i = end;
    }
    if (!haveData) spectrumError(name, "no $DATA: block");
    // $MCA_CAL: takes precedence over $ENER_FIT: when both give coefficients.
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
    while (i < lines.size() && trimmed(lines[i]).empty()) ++i;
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
        // STOP ends the message, and anything after it is ignored.
        if (line == "STOP") break;
        // A block line is recognised on the untrimmed line, so "#" must be the first character.
        // Its first field, lower-cased, names the block. Lines of blocks not handled below fall
        // through every branch and are ignored.
        if (startsWith(lines[i], "#")) {
            block = lowerCase(splitFields(line, " \t").front());
            if (block == "#g_spectrum") {
                haveSpectrum = true;
                firstSpectrumLine = true;
                // A second #g_Spectrum block starts the counts over, so the last block in the file
                // is the one kept.
                s.counts.clear();
            }
            continue;
        }
        if (line.empty()) continue;
        auto fields = splitFields(line, " \t");
        if (block == "#comment") {
            s.remarks.emplace_back(line);
            if (line == "--> Simulated spectrum <--") simulated = true;
            if (startsWith(line, "Full detector name "))
                s.detectorName = std::string(trimmed(line.substr(19)));
        } else if (block == "#acquisition") {
            if (fields.size() < 4)
                spectrumError(name,
                              lineLabel(i) + ": #Acquisition needs date, time, real and live time");
            setStartTime(s, std::string(fields[0]) + " " + std::string(fields[1]));
            double real = 0.0, live = 0.0;
            if (!parseNumber(fields[2], real) || !parseNumber(fields[3], live))
                spectrumError(name, lineLabel(i) +
                                        ": #Acquisition: the real and live times are not numbers");
            s.realTime = real;
            s.liveTime = live;
            // Clearing the block means only the first data line of #Acquisition is read.
            block.clear();
        } else if (block == "#g_energy") {
            double energy = 0.0, channel = 0.0;
            // An overflowed fixed-width field shows as asterisks. One warning is given for all
            // such rows, and the other rows still form the calibration.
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
            // The first line of #g_Spectrum gives the channel count and, optionally, the energy
            // span. All counts start at 0, so channels that no row lists stay 0.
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
            // A span that is not a number becomes 0, which means no span calibration is used.
            if (fields.size() >= 2 && !parseNumber(fields[1], span)) span = 0.0;
            s.counts.assign(declared, 0.0);
        } else if (block == "#g_spectrum") {
            double first = 0.0;
            if (!parseNumber(fields[0], first) || first != std::floor(first))
                spectrumError(name, lineLabel(i) +
                                        ": a #g_Spectrum row must start with its channel number");
            for (std::size_t k = 1; k < fields.size(); ++k) {
                // Each row gives its first channel, counted from 1, and then the counts of
                // consecutive channels. For example, "5 10 20 30" sets channels 5, 6 and 7, which
                // are stored at indices 4, 5 and 6. A later row can overwrite an earlier one.
                const double channel = first + static_cast<double>(k) - 1.0;  // numbered from 1
                if (channel < 1.0 || channel > static_cast<double>(declared))
                    spectrumError(name, lineLabel(i) + ": channel " + shortestNumber(channel) +
                                            " outside 1.." + std::to_string(declared));
                s.counts[static_cast<std::size_t>(channel) - 1] = countField(fields[k], name, i);
            }
        }
    }
    if (!haveSpectrum) spectrumError(name, "no #g_Spectrum block");
    // A header line announces at least 1 channel, so the counts are empty only when the block held
    // no lines at all.
    if (s.counts.empty()) spectrumError(name, "the #g_Spectrum block is empty");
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
        // Channel n, counted from 1, is stored channel k = n - 1, whose centre k + 0.5 must equal
        // P(k + 1), so the shift is +0.5. For example, P(n) = 2n gives Q(0) = P(0.5) = 1 keV.
        s.calibration = shiftCalibration(p, 0.5);
        s.calibrationNote =
            "IMS2.0 PHD: #g_Energy channels read as channel centres counted from 1; re-expanded "
            "for the lower edge counted from 0 (shift of +0.5 channel)";
    } else if (span > 0.0) {
        // The span is spread evenly from 0 keV. For example, 4096 channels over a span of 8192 keV
        // give 2 keV per channel.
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
    // LABEL sets the unit only for the calibration points that come after it. A label naming no
    // known unit keeps the previous factor.
    double unit = 1.0;  // keV per calibration unit
    bool haveData = false, ended = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = trimmed(lines[i]);
        if (line.empty()) continue;
        if (startsWith(line, "<<")) {
            // Any section line after <<DATA>>, whether <<END>> or another, ends the loop. Sections
            // that follow the counts are therefore never read.
            section = lowerCase(line);
            if (section == "<<data>>") haveData = true;
            // <<END>> closes the counts; another section after them closes them as well.
            if (haveData && section != "<<data>>") {
                ended = true;
                break;
            }
            continue;
        }
        // Only lines with " - " give a key and value. Other lines get an empty key and match no
        // tag.
        const std::size_t dash = line.find(" - ");
        const std::string key =
            dash == std::string_view::npos ? "" : lowerCase(trimmed(line.substr(0, dash)));
        const std::string_view value =
            dash == std::string_view::npos ? "" : trimmed(line.substr(dash + 3));
        if (section == "<<data>>") {
            // The whole trimmed line is one count, so a data line holding two numbers ends the
            // run.
            addCount(s.counts, countField(line, name, i), name);
        } else if (section == "<<pmca spectrum>>") {
            double v = 0.0;
            // A time that is not a number is skipped without a warning, and the field stays unset.
            if (key == "live_time" && parseNumber(value, v)) s.liveTime = v;
            if (key == "real_time" && parseNumber(value, v)) s.realTime = v;
            if (key == "start_time") setStartTime(s, value);
            if (key == "description" && !value.empty()) s.title = std::string(value);
            if (key == "tag" && !value.empty()) s.remarks.push_back("Tag: " + std::string(value));
        } else if (section == "<<calibration>>") {
            if (key == "label") {
                const std::string label = lowerCase(value);
                // "mev" is tested first. Because "kev" also contains "ev", eV is chosen only when
                // "kev" is absent.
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
            // A calibration line counts as a point only when its first two fields are numbers.
            // Other lines are skipped.
            if (f.size() >= 2 && parseNumber(f[0], channel) && parseNumber(f[1], energy)) {
                calChannel.push_back(channel);
                calEnergy.push_back(energy * unit);
            }
        }
    }
    if (!haveData) spectrumError(name, "no <<DATA>> section");
    // DppMCA closes the counts with <<END>>: without it the file was cut inside them, and the
    // channels after the cut are missing, not empty.
    if (!ended)
        spectrumError(name, "<<DATA>> holds " + std::to_string(s.counts.size()) +
                                " channels and no <<END>> after them: the file is cut short");
    auto p = calibrationThroughPoints(calChannel, calEnergy, s.warnings);
    if (!p.empty()) {
        // Each point gives the centre of stored channel c, which is Q(c + 0.5) = P(c), so the
        // shift is -0.5. For example, the points (100, 600) and (200, 1100) give P(c) = 100 + 5c,
        // and Q(0) = P(-0.5) = 97.5 keV.
        s.calibration = shiftCalibration(p, -0.5);
        s.calibrationNote =
            "Amptek .mca: calibration points read as channel centres counted from 0; "
            "re-expanded for the lower edge (shift of -0.5 channel)";
    }
    return s;
}
