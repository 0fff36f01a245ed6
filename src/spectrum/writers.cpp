// writers.cpp: a spectrum written as a file: N42, CSV or the layout of results.dat.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "common/stop.h"
#include "spectrum/readers.h"

namespace {

void writeText(const std::string& text, const std::string& path)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) stopRun("ERROR: cannot create file \"" + path + "\": " + std::strerror(errno));
    out << text;
    out.close();
    if (!out) stopRun("ERROR: cannot write file \"" + path + "\": " + std::strerror(errno));
}

std::string extensionOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return lowerCase(path.substr(dot));
}

}  // namespace

std::string csvText(const Spectrum& s)
{
    std::string t;
    t += s.format == "alphasim" ? "# simulated spectrum written by alphasim\n"
                                : "# spectrum written by alphasim from a ." + s.format + " file\n";
    if (!s.title.empty()) t += "# title: " + s.title + "\n";
    if (!s.detectorName.empty()) t += "# detector: " + s.detectorName + "\n";
    for (const auto& r : s.remarks) t += "# remark: " + r + "\n";
    if (s.liveTime) t += "# live time (s): " + shortestNumber(*s.liveTime) + "\n";
    if (s.realTime) t += "# real time (s): " + shortestNumber(*s.realTime) + "\n";
    if (!s.startTime.empty()) t += "# start: " + s.startTime + "\n";
    if (!s.calibration.empty()) {
        t += "# calibration:";
        for (double c : s.calibration) t += " " + shortestNumber(c);
        t += " (keV = c0 + c1*i + c2*i^2, i from 0 at the lower edge of the first channel)\n";
        t += "lower edge (keV),counts\n";
    } else {
        t += "# no energy calibration: the first column is the channel number, counted from 0\n";
        t += "channel,counts\n";
    }
    for (std::size_t k = 0; k < s.counts.size(); ++k) {
        const double first = s.calibration.empty() ? static_cast<double>(k) : channelLowerEdgeKeV(s, static_cast<double>(k));
        t += shortestNumber(first) + "," + shortestNumber(s.counts[k]) + "\n";
    }
    return t;
}

std::string resultsDatText(const Spectrum& s)
{
    std::string t;
    char line[96];
    for (std::size_t k = 0; k < s.counts.size(); ++k) {
        const double lower = channelLowerEdgeKeV(s, static_cast<double>(k)) / 1000.0;
        const double centre = channelLowerEdgeKeV(s, static_cast<double>(k) + 0.5) / 1000.0;
        const double c = s.counts[k];
        if (c == static_cast<double>(static_cast<long long>(c))) {
            std::snprintf(line, sizeof line, " %9.4f %9.4f %7lld\n", lower, centre, static_cast<long long>(c));
        } else {
            std::snprintf(line, sizeof line, " %9.4f %9.4f %7.6g\n", lower, centre, c);
        }
        t += line;
    }
    return t;
}

void writeN42(const Spectrum& spectrum, const std::string& path) { writeText(n42Text(spectrum), path); }
void writeCsv(const Spectrum& spectrum, const std::string& path) { writeText(csvText(spectrum), path); }
void writeResultsDat(const Spectrum& spectrum, const std::string& path) { writeText(resultsDatText(spectrum), path); }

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
        stopRun("ERROR: \"" + path + "\": the extension says which format to write: .n42, .csv or .dat");
    }
}
