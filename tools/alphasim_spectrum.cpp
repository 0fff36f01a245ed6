// alphasim_spectrum.cpp: what a spectrum file holds (info), and the same spectrum in another
// format (convert to N42, CSV or the layout of results.dat).
#include <cstdio>
#include <string>

#include "run/program.h"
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

int run(int argc, char** argv)
{
    // Help is looked for only in the first argument and before anything else, so "--help" there
    // wins whatever follows.
    if (argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        usage(stdout);
        return 0;
    }
    // info takes exactly one file; any extra argument falls through to the usage text and status
    // 2.
    if (argc == 3 && std::string(argv[1]) == "info") {
        std::fputs(spectrumInfoText(readSpectrumFile(argv[2])).c_str(), stdout);
        return 0;
    }
    // convert accepts only the shape "convert FILE -o OUT" (or --output). "-o" in another place or
    // a missing OUT gives status 2.
    if (argc == 5 && std::string(argv[1]) == "convert" &&
        (std::string(argv[3]) == "-o" || std::string(argv[3]) == "--output")) {
        const Spectrum s = readSpectrumFile(argv[2]);
        // Warnings go to standard error before the file is written, leaving standard output with
        // only the confirmation line.
        for (const auto& w : s.warnings)
            std::fprintf(stderr, "alphasim-spectrum: %s: warning: %s\n", argv[2], w.c_str());
        writeSpectrumByExtension(s, argv[4]);
        std::printf("File %s written\n", argv[4]);
        return 0;
    }
    // Every command line not matched above, including one with no arguments, ends here.
    usage(stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    return guardedMain([&] { return run(argc, argv); });
}
