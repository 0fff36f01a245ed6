// alphasim_plot.cpp: draws a spectrum file (results.dat, result.phd, result.n42 or any format the
// spectrum module reads) as an SVG picture, optionally with a measured spectrum laid over it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "run/program.h"

#include "plot.h"

namespace {

// One text serves two cases: --help prints it to standard output, and a missing spectrum prints it
// to standard error.
void usage(std::FILE* out)
{
    std::fputs(
        "Usage: alphasim-plot [options] SPECTRUM\n"
        "Draws a simulated spectrum as an SVG picture. Both spectra may be in any format that\n"
        "alphasim-spectrum reads (results.dat, result.phd, N42, ORTEC .Chn/.Spe, Canberra .CNF,\n"
        "Amptek .mca, text tables); each is placed on the energy axis by its own calibration.\n"
        "  -o, --output FILE     write the picture to FILE (default: spectrum.svg)\n"
        "  --log                 logarithmic count scale\n"
        "  --measured FILE       lay a measured spectrum over it (a text file of two columns\n"
        "                        is energy and counts: MeV when all energies are below 100,\n"
        "                        keV otherwise, unless a header line gives the unit)\n"
        "  --scale-measured      scale the measured spectrum to the simulated one's area\n"
        "  --xmin E, --xmax E    energy range in MeV (default: fitted to the data)\n"
        "  --title TEXT          title of the picture\n"
        "  --help                show this text\n",
        out);
}

/// The file's spectrum as plot points; a file that cannot be read or has no calibration ends
/// the program with a message naming it.
PlotSpectrum readForPlot(const std::string& path, const char* label)
{
    // Reader warnings are printed but are not fatal; only an error from plotPoints ends the
    // program, with status 1.
    const Spectrum spectrum = readSpectrumFile(path);
    for (const auto& warning : spectrum.warnings)
        std::fprintf(stderr, "alphasim-plot: %s: warning: %s\n", path.c_str(), warning.c_str());
    // A non-empty error string is how plotPoints signals that the spectrum cannot be placed, for
    // example for lack of a calibration.
    PlotRead read = plotPoints(spectrum);
    if (!read.error.empty()) {
        std::fprintf(stderr, "alphasim-plot: %s: %s\n", path.c_str(), read.error.c_str());
        std::exit(1);
    }
    read.spectrum.label = label;
    return read.spectrum;
}

// Succeeds only when strtod consumed something and stopped at the terminator. "2.5MeV" fails at
// 'M', and "" consumes nothing; leading whitespace is accepted because strtod skips it.
bool parseNumber(const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0';
}

int run(int argc, char** argv)
{
    PlotOptions options;
    std::string input, measured, output = "spectrum.svg";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument and advances i past it, so the value is not read again as an
        // option or a file. A flag that comes last, with nothing after it, exits with status 2.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "alphasim-plot: %s needs a value\n", name);
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--log") {
            options.logScale = true;
        } else if (arg == "--scale-measured") {
            options.scaleMeasured = true;
        } else if (arg == "-o" || arg == "--output") {
            output = value("--output");
        } else if (arg == "--measured") {
            measured = value("--measured");
        } else if (arg == "--title") {
            options.title = value("--title");
        } else if (arg == "--xmin" || arg == "--xmax") {
            double v = 0;
            if (!parseNumber(value(arg.c_str()), v)) {
                std::fprintf(stderr, "alphasim-plot: %s takes an energy in MeV\n", arg.c_str());
                return 2;
            }
            (arg == "--xmin" ? options.xMin : options.xMax) = v;
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "alphasim-plot: unknown option '%s' (try --help)\n", arg.c_str());
            return 2;
        } else if (input.empty()) {
            input = arg;
        } else {
            std::fprintf(stderr,
                         "alphasim-plot: only one spectrum file can be drawn (got '%s' too)\n",
                         arg.c_str());
            return 2;
        }
    }
    // Without a spectrum there is nothing to draw, so the options text goes to standard error with
    // status 2.
    if (input.empty()) {
        usage(stderr);
        return 2;
    }
    // The simulated spectrum is always the first entry. The measured one, when given, follows with
    // a label that says whether it was scaled.
    std::vector<PlotSpectrum> spectra{readForPlot(input, "simulated")};
    if (!measured.empty())
        spectra.push_back(
            readForPlot(measured, options.scaleMeasured ? "measured (scaled)" : "measured"));
    // The stream is closed before the check, so a failure during the final flush also shows in its
    // state.
    std::ofstream out(output, std::ios::binary);
    out << renderSvg(spectra, options);
    out.close();
    if (!out) {
        std::fprintf(stderr, "alphasim-plot: cannot write \"%s\": %s\n", output.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::printf("Spectrum drawn to %s\n", output.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return guardedMain([&] { return run(argc, argv); });
}
