// alphasim_plot.cpp: draws results.dat or result.phd as an SVG picture, optionally with a
// measured spectrum laid over it.
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "plot.h"

namespace {

void usage(std::FILE* out)
{
    std::fputs("Usage: alphasim-plot [options] SPECTRUM\n"
               "Draws a simulated spectrum (results.dat or result.phd) as an SVG picture.\n"
               "  -o, --output FILE     write the picture to FILE (default: spectrum.svg)\n"
               "  --log                 logarithmic count scale\n"
               "  --measured FILE       lay a measured spectrum over it: two columns, energy (MeV)\n"
               "                        and counts; '#' starts a comment\n"
               "  --scale-measured      scale the measured spectrum to the simulated one's area\n"
               "  --xmin E, --xmax E    energy range in MeV (default: fitted to the data)\n"
               "  --title TEXT          title of the picture\n"
               "  --help                show this text\n",
               out);
}

bool readWhole(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

bool parseNumber(const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv)
{
    PlotOptions options;
    std::string input, measured, output = "spectrum.svg";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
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
            std::fprintf(stderr, "alphasim-plot: only one spectrum file can be drawn (got '%s' too)\n", arg.c_str());
            return 2;
        }
    }
    if (input.empty()) {
        usage(stderr);
        return 2;
    }
    std::string text;
    if (!readWhole(input, text)) {
        std::fprintf(stderr, "alphasim-plot: cannot open \"%s\": %s\n", input.c_str(), std::strerror(errno));
        return 1;
    }
    SpectrumRead simulated = readSpectrumText(text);
    if (!simulated.error.empty()) {
        std::fprintf(stderr, "alphasim-plot: %s: %s\n", input.c_str(), simulated.error.c_str());
        return 1;
    }
    simulated.spectrum.label = "simulated";
    std::vector<Spectrum> spectra{simulated.spectrum};
    if (!measured.empty()) {
        if (!readWhole(measured, text)) {
            std::fprintf(stderr, "alphasim-plot: cannot open \"%s\": %s\n", measured.c_str(), std::strerror(errno));
            return 1;
        }
        SpectrumRead m = readTwoColumns(text);
        if (!m.error.empty()) {
            std::fprintf(stderr, "alphasim-plot: %s: %s\n", measured.c_str(), m.error.c_str());
            return 1;
        }
        m.spectrum.label = options.scaleMeasured ? "measured (scaled)" : "measured";
        spectra.push_back(m.spectrum);
    }
    std::ofstream out(output, std::ios::binary);
    out << renderSvg(spectra, options);
    out.close();
    if (!out) {
        std::fprintf(stderr, "alphasim-plot: cannot write \"%s\": %s\n", output.c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("Spectrum drawn to %s\n", output.c_str());
    return 0;
}
