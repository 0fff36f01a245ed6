// alphasim_spectrum.cpp: what a spectrum file holds (info), and the same spectrum in another
// format (convert to N42, CSV or the layout of results.dat).
#include <cstdio>
#include <string>

#include "common/stop.h"
#include "spectrum/spectrum.h"

namespace {

void usage(std::FILE* out)
{
    std::fputs(
        "Usage: alphasim-spectrum info FILE\n"
        "       alphasim-spectrum convert FILE -o OUT\n"
        "Reads a spectrum file (ORTEC .Chn or .Spe, Canberra .CNF, N42 XML, IMS2.0 PHD such as\n"
        "result.phd, Amptek .mca, or a text table such as results.dat); the format is found from\n"
        "the content. Side files in the same folder are read with it: NAME.mcd (times) beside\n"
        "NAME.asc, NAME.spa_par (calibration) beside NAME.spa.\n"
        "  info     prints what was read, one 'key: value' per line\n"
        "  convert  writes the spectrum as OUT: N42 (.n42), CSV of lower edge (keV) and counts\n"
        "           (.csv) or the layout of results.dat (.dat), by OUT's extension\n"
        "Calibrations are given as keV = c0 + c1*i + c2*i^2 with i the channel position counted\n"
        "from 0 at the lower edge of the first channel.\n"
        "Exit status: 0 done, 1 the file cannot be read or written, 2 command line not "
        "understood.\n",
        out);
}

std::string number(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

void printInfo(const Spectrum& s)
{
    std::printf("format: %s\n", s.format.c_str());
    std::printf("channels: %zu\n", s.counts.size());
    std::printf("counts: %s\n", number(totalCounts(s)).c_str());
    std::printf("live time: %s\n", s.liveTime ? number(*s.liveTime).c_str() : "none");
    std::printf("real time: %s\n", s.realTime ? number(*s.realTime).c_str() : "none");
    std::printf("start: %s\n", s.startTime.empty() ? "none" : s.startTime.c_str());
    std::string calibration = "none";
    if (!s.calibration.empty()) {
        calibration.clear();
        for (double c : s.calibration) {
            if (!calibration.empty()) calibration += ' ';
            calibration += number(c);
        }
    }
    std::printf("calibration: %s\n", calibration.c_str());
    if (!s.calibration.empty()) {
        std::printf("calibration convention: keV = c0 + c1*i + c2*i^2, i from 0 at the lower edge "
                    "of the first "
                    "channel\n");
        if (!s.calibrationNote.empty())
            std::printf("calibration source: %s\n", s.calibrationNote.c_str());
        std::printf("energy range: %s to %s keV\n", number(channelLowerEdgeKeV(s, 0.0)).c_str(),
                    number(channelLowerEdgeKeV(s, static_cast<double>(s.counts.size()))).c_str());
    }
    if (!s.title.empty())
        std::printf("title: %s\n", s.title.c_str());
    if (!s.detectorName.empty())
        std::printf("detector: %s\n", s.detectorName.c_str());
    for (const auto& side : s.sideFiles)
        std::printf("side file: %s\n", side.c_str());
    for (const auto& r : s.remarks)
        std::printf("remark: %s\n", r.c_str());
    for (const auto& w : s.warnings)
        std::printf("warning: %s\n", w.c_str());
}

int run(int argc, char** argv)
{
    if (argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        usage(stdout);
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "info") {
        printInfo(readSpectrumFile(argv[2]));
        return 0;
    }
    if (argc == 5 && std::string(argv[1]) == "convert" &&
        (std::string(argv[3]) == "-o" || std::string(argv[3]) == "--output")) {
        const Spectrum s = readSpectrumFile(argv[2]);
        for (const auto& w : s.warnings)
            std::fprintf(stderr, "alphasim-spectrum: %s: warning: %s\n", argv[2], w.c_str());
        writeSpectrumByExtension(s, argv[4]);
        std::printf("File %s written\n", argv[4]);
        return 0;
    }
    usage(stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    return guardedMain([&] { return run(argc, argv); });
}
