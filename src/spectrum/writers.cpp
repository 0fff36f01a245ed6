// writers.cpp: a spectrum written as a file: N42, CSV or the layout of results.dat; and what a
// spectrum holds, as text.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "common/stop.h"
#include "spectrum/readers.h"

namespace {

// Opens the file in binary mode so the text's line ends are written unchanged, and truncates any
// existing content; failure to open or to write ends the run through stopRun.
void writeText(const std::string& text, const std::string& path)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) stopRun("ERROR: cannot create file \"" + path + "\": " + std::strerror(errno));
    out << text;
    // Closing before the second check makes errors from flushing buffered text show up in the
    // stream state, so a short write is reported rather than ignored.
    out.close();
    if (!out) stopRun("ERROR: cannot write file \"" + path + "\": " + std::strerror(errno));
}

/// Text for one comment line: control characters (line ends among them) become blanks.
std::string oneLine(std::string_view text)
{
    std::string out(text);
    // The cast to unsigned char keeps bytes of 0x80 and above, such as UTF-8 sequences, from being
    // read as negative and blanked as control characters.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

// Gives the lowercased extension with its dot, e.g. "Data.CSV" gives ".csv"; a dot that lies
// before the last '/' belongs to a directory name, so "run.v2/out" gives "", as does a path with
// no dot.
std::string extensionOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return lowerCase(path.substr(dot));
}

}  // namespace

// Builds the CSV as '#' comment lines, then one column-header line, then one "first,counts" row
// per stored channel; numbers use shortestNumber.
std::string csvText(const Spectrum& s)
{
    std::string t;
    t += s.format == "alphasim" ? "# simulated spectrum written by alphasim\n"
                                : "# spectrum written by alphasim from a ." + s.format + " file\n";
    if (!s.title.empty()) t += "# title: " + oneLine(s.title) + "\n";
    if (!s.detectorName.empty()) t += "# detector: " + oneLine(s.detectorName) + "\n";
    for (const auto& r : s.remarks) t += "# remark: " + oneLine(r) + "\n";
    // Live and real time are optional and get a line only when present.
    if (s.liveTime) t += "# live time (s): " + shortestNumber(*s.liveTime) + "\n";
    if (s.realTime) t += "# real time (s): " + shortestNumber(*s.realTime) + "\n";
    if (!s.startTime.empty()) t += "# start: " + oneLine(s.startTime) + "\n";
    if (!s.calibration.empty()) {
        t += "# calibration:";
        for (double c : s.calibration) {
            t += ' ';
            t += shortestNumber(c);
        }
        t += " (keV = c0 + c1*i + c2*i^2, i from 0 at the lower edge of the first channel)\n";
        t += "lower edge (keV),counts\n";
    } else {
        // Without a calibration the first column is the channel number offset by firstChannel, so
        // the note says which numbering is used.
        t += s.firstChannel == 0
                 ? "# no energy calibration: the first column is the channel number, counted "
                   "from 0\n"
                 : "# no energy calibration: the first column is the MCA's channel number\n";
        t += "channel,counts\n";
    }
    for (std::size_t k = 0; k < s.counts.size(); ++k) {
        // With firstChannel 2 and no calibration, row k=0 is labelled 2; with a calibration the
        // label is the lower-edge energy of stored channel k.
        const double first = s.calibration.empty()
                                 ? static_cast<double>(k) + static_cast<double>(s.firstChannel)
                                 : channelLowerEdgeKeV(s, static_cast<double>(k));
        t += shortestNumber(first) + "," + shortestNumber(s.counts[k]) + "\n";
    }
    return t;
}

// Each row gives the channel's lower edge and its centre (the edge function evaluated at k + 0.5),
// both converted from keV to MeV, then the counts.
std::string resultsDatText(const Spectrum& s)
{
    std::string t;
    char line[96];
    for (std::size_t k = 0; k < s.counts.size(); ++k) {
        const double lower = channelLowerEdgeKeV(s, static_cast<double>(k)) / 1000.0;
        const double centre = channelLowerEdgeKeV(s, static_cast<double>(k) + 0.5) / 1000.0;
        const double c = s.counts[k];
        // Counts that are whole numbers print as an integer in a 7-wide field, e.g. 12.0 as "
        // 12"; others use %7.6g, e.g. 12.5 as "   12.5".
        if (c == static_cast<double>(static_cast<long long>(c))) {
            std::snprintf(line, sizeof line, " %9.4f %9.4f %7lld\n", lower, centre,
                          static_cast<long long>(c));
        } else {
            std::snprintf(line, sizeof line, " %9.4f %9.4f %7.6g\n", lower, centre, c);
        }
        t += line;
    }
    return t;
}

void writeN42(const Spectrum& spectrum, const std::string& path)
{
    writeText(n42Text(spectrum), path);
}
void writeCsv(const Spectrum& spectrum, const std::string& path)
{
    writeText(csvText(spectrum), path);
}
void writeResultsDat(const Spectrum& spectrum, const std::string& path)
{
    writeText(resultsDatText(spectrum), path);
}

// The format follows the lowercased extension, so ".N42" and ".xml" both give N42; any other
// extension, or none, ends the run.
void writeSpectrumByExtension(const Spectrum& spectrum, const std::string& path)
{
    const std::string extension = extensionOf(path);
    if (extension == ".n42" || extension == ".xml") {
        writeN42(spectrum, path);
    } else if (extension == ".csv") {
        writeCsv(spectrum, path);
    } else if (extension == ".dat") {
        writeResultsDat(spectrum, path);
    } else {
        stopRun("ERROR: \"" + path +
                "\": the extension says which format to write: .n42, .csv or .dat");
    }
}

namespace {

// Uses up to ten significant digits.
std::string infoNumber(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

}  // namespace

// Builds one "key: value" line per item; missing times, start and calibration show "none", and
// list fields repeat their key once per entry.
std::string spectrumInfoText(const Spectrum& s)
{
    std::string out;
    const auto line = [&out](const std::string& key, const std::string& value) {
        out += key + ": " + value + "\n";
    };
    line("format", s.format);
    line("channels", std::to_string(s.counts.size()));
    // The first-channel line appears only for a nonzero offset.
    if (s.firstChannel != 0)
        line("first channel", std::to_string(s.firstChannel) +
                                  " (the MCA's number of the first stored channel; the "
                                  "calibration counts the stored channels from 0)");
    line("counts", infoNumber(totalCounts(s)));
    line("live time", s.liveTime ? infoNumber(*s.liveTime) : "none");
    line("real time", s.realTime ? infoNumber(*s.realTime) : "none");
    line("start", s.startTime.empty() ? "none" : s.startTime);
    std::string calibration;
    for (double c : s.calibration) {
        if (!calibration.empty()) calibration += ' ';
        calibration += infoNumber(c);
    }
    line("calibration", calibration.empty() ? "none" : calibration);
    if (!s.calibration.empty()) {
        line("calibration convention",
             "keV = c0 + c1*i + c2*i^2, i from 0 at the lower edge of the first channel");
        if (!s.calibrationNote.empty()) line("calibration source", s.calibrationNote);
        // The range runs from the lower edge of stored channel 0 to the edge at counts.size(),
        // which is the upper edge of the last channel.
        line("energy range",
             infoNumber(channelLowerEdgeKeV(s, 0.0)) + " to " +
                 infoNumber(channelLowerEdgeKeV(s, static_cast<double>(s.counts.size()))) + " keV");
    }
    if (!s.title.empty()) line("title", s.title);
    if (!s.detectorName.empty()) line("detector", s.detectorName);
    for (const auto& side : s.sideFiles) line("side file", side);
    for (const auto& r : s.remarks) line("remark", r);
    for (const auto& n : s.notes) line("note", n);
    for (const auto& w : s.warnings) line("warning", w);
    return out;
}
