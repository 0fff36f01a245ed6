// alphasim-fit: fits deck and detector values to a measured spectrum.
//
//   alphasim-fit CONFIG
//
// Paths in CONFIG, and the files the deck names, are relative to CONFIG's folder; the results
// go to its `output` folder (default fit-output). The table goes to standard output; one line
// per evaluation, and the warnings, to standard error; the simulation's console lines to
// simulation.log in the output folder.
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "common/stop.h"
#include "fitting/fit_job.h"

#include "fit_plot.h"

namespace fs = std::filesystem;

namespace {

/// Standard output from now on goes to `log`; the returned stream is the original one.
std::FILE* divertStandardOutput(const fs::path& log)
{
    std::fflush(stdout);
    const int saved = dup(1);
    std::FILE* original = saved >= 0 ? fdopen(saved, "w") : nullptr;
    if (original == nullptr || std::freopen(log.c_str(), "w", stdout) == nullptr) {
        throw FitError("cannot write \"" + log.string() + "\"");
    }
    return original;
}

int run(const std::string& configPath)
{
    FitJob job = fitJobFromFile(configPath);
    job.progress = [](const FitProgress& p) {
        std::fprintf(stderr, "%s\n", p.line.c_str());
        std::fflush(stderr);
    };
    job.notice = [](const std::string& line) {
        std::fprintf(stderr, "alphasim-fit: %s\n", line.c_str());
    };
    job.picture = [](const MeasuredWindow& w, const std::vector<double>& expected,
                     const std::string& title) {
        return renderFitSvg(fitPlotChannels(w.low, w.high, w.counts, expected), title);
    };
    // The simulation writes its console lines to standard output; in a fit they would bury the
    // table, so they go to simulation.log in the output folder.
    fs::create_directories(job.output);
    std::FILE* table = divertStandardOutput(job.output / "simulation.log");
    const FitReport report = runFitJob(job);
    std::fputs(report.table.c_str(), table);
    std::string files;
    for (const std::string& name : report.files) files += (files.empty() ? "" : ", ") + name;
    std::fprintf(table, "Files written in %s: %s\n", job.config.output.c_str(), files.c_str());
    std::fclose(table);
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
            std::fprintf(stderr, "alphasim-fit: the simulation's last lines are in simulation.log "
                                 "of the output folder\n");
        }
    } catch (const RunError&
                 e) {  // the fit turns the simulation's stops into FitError; this is a last guard
        if (!e.text.empty()) std::fprintf(stderr, "alphasim-fit: %s\n", e.text.c_str());
    } catch (const fs::filesystem_error& e) {
        std::fprintf(stderr, "alphasim-fit: %s\n", e.what());
    }
    return 1;
}
