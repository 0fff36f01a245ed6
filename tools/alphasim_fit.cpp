// alphasim-fit: fits deck and detector values to a measured spectrum.
//
//   alphasim-fit CONFIG
//
// Paths in CONFIG, and the files the deck names, are relative to CONFIG's folder; the results
// go to its `output` folder (default fit-output). The table goes to standard output, one line
// per evaluation to standard error.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/stop.h"
#include "fit_plot.h"
#include "fitting/fit_run.h"

namespace fs = std::filesystem;

namespace {

void writeText(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out.flush()) throw FitError("cannot write \"" + path.string() + "\"");
}

int run(const std::string& configPath)
{
    // The simulation writes its console lines to standard output; in a fit they would bury the
    // table, so they go to simulation.log in the output folder, and the table to a copy of
    // standard output.
    std::FILE* report = nullptr;
    const auto toLog = [&report](const fs::path& folder) {
        const fs::path log = folder / "simulation.log";
        std::fflush(stdout);
        const int saved = dup(1);
        report = saved >= 0 ? fdopen(saved, "w") : nullptr;
        if (report == nullptr || std::freopen(log.c_str(), "w", stdout) == nullptr) {
            throw FitError("cannot write \"" + log.string() + "\"");
        }
    };
    const FitRun fit = runFitFromFile(configPath, stderr, toLog);
    std::fputs(fit.table.c_str(), report);
    std::fflush(report);

    std::vector<FitPlotChannel> channels;
    for (std::size_t i = 0; i < fit.result.expected.size(); ++i) {
        channels.push_back({fit.window.low[i], fit.window.high[i], fit.window.counts[i], fit.result.expected[i]});
    }
    writeText(fit.folder / "fit.svg", renderFitSvg(channels, "alphasim-fit: " + fit.config.measured));
    std::fprintf(report, "Files written in %s: fit-result.txt, best.deck, %s, best-spectrum.n42, best-spectrum.dat, fit.svg\n",
                 fit.folder.string().c_str(), fit.detectorFileName.c_str());
    std::fclose(report);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::puts("Usage: alphasim-fit CONFIG\n"
                  "Fits deck and detector values to a measured spectrum; CONFIG is a TOML file\n"
                  "(see the user guide, \"Fitting a measured spectrum\").");
        return 0;
    }
    if (argc != 2) {
        std::fputs("Usage: alphasim-fit CONFIG (try --help)\n", stderr);
        return 2;
    }
    try {
        return run(argv[1]);
    } catch (const FitError& e) {
        std::fprintf(stderr, "alphasim-fit: %s\n", e.what());
        if (std::string(e.what()).ends_with("the run stopped")) {
            std::fprintf(stderr, "alphasim-fit: the simulation's last lines are in simulation.log of the output folder\n");
        }
    } catch (const fs::filesystem_error& e) {
        std::fprintf(stderr, "alphasim-fit: %s\n", e.what());
    }
    return 1;
}
