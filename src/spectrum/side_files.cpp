// side_files.cpp: files that sit beside a spectrum file and complete it: the report NAME.mcd
// that FAST ComTec MCA software writes with a NAME.asc of counts (start, real and live time,
// total counts) and the calibration NAME.spa_par of a NAME.spa (offset, slope and unit).
#include <cmath>
#include <optional>

#include "spectrum/readers.h"

namespace {

bool endsWithNoCase(std::string_view text, std::string_view ending)
{
    return text.size() >= ending.size() &&
           lowerCase(text.substr(text.size() - ending.size())) == ending;
}

/// A time of the side file; the spectrum file's own value, when it has one, is kept.
void takeTime(std::optional<double>& time, double value, const std::string& what,
              const SideFile& side, Spectrum& s)
{
    if (!time) {
        time = value;
    } else if (*time != value) {
        s.warnings.push_back("side file " + side.name + ": " + what + " " + shortestNumber(value) +
                             " s differs from the spectrum's own " + shortestNumber(*time) +
                             " s, which is kept");
    }
}

/// The .mcd report: "KEY: value" and "key=value" lines. The first value of each key counts (a
/// report of several inputs repeats them per input).
void applyMcdReport(Spectrum& s, const SideFile& side)
{
    std::optional<double> real, live, total, range;
    std::string start;
    for (auto raw : textLines(withoutBom(side.bytes))) {
        const std::string_view line = trimmed(raw);
        const std::string lower = lowerCase(line);
        // "REPORT-FILE from 02/02/2026 14:01:03.271 - 14:02:53.125 ...": start and end.
        if (startsWith(lower, "report-file from ") && start.empty()) {
            const auto fields = splitFields(line.substr(17), " \t");
            if (fields.size() >= 2) start = std::string(fields[0]) + " " + std::string(fields[1]);
            continue;
        }
        const std::size_t mark = line.find_first_of(":=");
        if (mark == std::string_view::npos) continue;
        const std::string key = lowerCase(trimmed(line.substr(0, mark)));
        const std::string_view value = trimmed(line.substr(mark + 1));
        auto* target = key == "realtime"   ? &real
                       : key == "livetime" ? &live
                       : key == "totalsum" ? &total
                       : key == "range"    ? &range
                                           : nullptr;
        if (target == nullptr || target->has_value()) continue;
        double v = 0.0;
        if (parseNumber(value, v) && std::isfinite(v) && v >= 0.0) {
            *target = v;
        } else {
            s.warnings.push_back("side file " + side.name + ": " + std::string(line.substr(0, 60)) +
                                 ": not a number of zero or more, not used");
        }
    }
    if (!start.empty() && s.startTime.empty()) setStartTime(s, start, DateOrder::either);
    if (real) takeTime(s.realTime, *real, "real time", side, s);
    if (live) takeTime(s.liveTime, *live, "live time", side, s);
    if (total && *total != totalCounts(s))
        s.warnings.push_back("side file " + side.name + ": TOTALSUM " + shortestNumber(*total) +
                             " differs from the sum of the counts, " +
                             shortestNumber(totalCounts(s)));
    if (range && *range != static_cast<double>(s.counts.size()))
        s.warnings.push_back("side file " + side.name + ": range " + shortestNumber(*range) +
                             " differs from the number of channels, " +
                             std::to_string(s.counts.size()));
}

/// The .spa_par calibration: a line that starts with offset and slope (the acquisition program
/// writes "0.000000 1.000000 0 -", two more fields after them) and a line naming the unit
/// ("Energy [keV]"). Read as the energy of the lower edge of channel i counted from 0, as text
/// tables are read.
void applySpaCalibration(Spectrum& s, const SideFile& side)
{
    std::vector<double> line;
    double unit = 0.0;  // keV per unit of the file; 0 = not given
    for (auto raw : textLines(withoutBom(side.bytes))) {
        const auto fields = splitFields(raw, " \t,;");
        double offset = 0.0, slope = 0.0;
        if (line.empty() && fields.size() >= 2 && parseNumber(fields[0], offset) &&
            parseNumber(fields[1], slope)) {
            line = {offset, slope};
            continue;
        }
        const std::string lower = lowerCase(raw);
        if (unit == 0.0 && lower.find("mev") != std::string::npos) {
            unit = 1000.0;
        } else if (unit == 0.0 && lower.find("kev") != std::string::npos) {
            unit = 1.0;
        } else if (unit == 0.0 && (lower.find("[ev]") != std::string::npos ||
                                   lower.find("(ev)") != std::string::npos)) {
            unit = 0.001;
        }
    }
    const std::string prefix = "side file " + side.name + ": ";
    if (line.empty()) {
        s.warnings.push_back(prefix + "no line of offset and slope: no calibration from it");
        return;
    }
    // Offset 0 and slope 1 are what the program writes before anyone calibrates: the energies
    // would be the channel numbers.
    if (line[0] == 0.0 && line[1] == 1.0) {
        s.notes.push_back(prefix +
                          "offset 0 and slope 1: the spectrum was never calibrated, so it has no "
                          "calibration");
        return;
    }
    if (unit == 0.0) {
        unit = 1.0;
        s.warnings.push_back(prefix + "no energy unit given: keV taken");
    }
    const std::vector<double> calibration{line[0] * unit, line[1] * unit};
    if (!std::isfinite(calibration[0]) || !increasingOver(calibration, s.counts.size())) {
        s.warnings.push_back(prefix + "offset " + shortestNumber(line[0]) + " and slope " +
                             shortestNumber(line[1]) +
                             " do not give energies that increase over the channels: not used");
        return;
    }
    if (!s.calibration.empty()) {
        s.warnings.push_back(
            prefix + "the spectrum file has a calibration of its own; this one is not used");
        return;
    }
    s.calibration = calibration;
    s.calibrationNote = side.name +
                        ": offset and slope, read as the energy of the lower edge of channel i "
                        "counted from 0";
}

}  // namespace

void applySideFile(Spectrum& spectrum, const SideFile& side)
{
    if (side.bytes.size() > maxSideFileBytes) {
        spectrum.warnings.push_back("side file " + side.name + ": larger than " +
                                    std::to_string(maxSideFileBytes) + " bytes, not read");
        return;
    }
    if (endsWithNoCase(side.name, ".mcd")) {
        applyMcdReport(spectrum, side);
    } else if (endsWithNoCase(side.name, ".spa_par")) {
        applySpaCalibration(spectrum, side);
    } else {
        spectrum.warnings.push_back("side file " + side.name +
                                    ": not a kind that is read (.mcd, .spa_par), not used");
        return;
    }
    spectrum.sideFiles.push_back(side.name);
}
