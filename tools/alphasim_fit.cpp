// alphasim-fit: fits deck and detector values to a measured spectrum.
//
//   alphasim-fit [--simulation-log] CONFIG
//
// Paths in CONFIG, and the files the deck names, are relative to CONFIG's folder; the results
// go to its `output` folder (default fit-output). The table goes to standard output; one line
// per evaluation, and the warnings and notes, to standard error. With --simulation-log the
// simulations' console lines go to simulation.log in the output folder, each line once.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/stop.h"
#include "fitting/fit_job.h"

#include "fit_plot.h"

namespace fs = std::filesystem;

namespace {

/// simulation.log: every line the simulations write, the first time it comes. The evaluations
/// of a fit repeat the same lines (the deck's and the library's, "Entering loop over decays"),
/// which would otherwise fill the file many thousand times over.
struct SimulationLog {
    std::FILE* file = nullptr;
    std::unordered_set<std::string> seen;

    explicit SimulationLog(const fs::path& path) : file(std::fopen(path.c_str(), "w"))
    {
        if (file == nullptr) throw FitError("cannot write \"" + path.string() + "\"");
    }
    ~SimulationLog() { std::fclose(file); }
    SimulationLog(const SimulationLog&) = delete;
    SimulationLog& operator=(const SimulationLog&) = delete;

    void add(std::string_view line)
    {
        if (!seen.emplace(line).second) return;
        std::fwrite(line.data(), 1, line.size(), file);
        std::fputc('\n', file);
    }
};

int run(const std::string& configPath, bool simulationLog)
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
    std::unique_ptr<SimulationLog> log;
    if (simulationLog) {
        fs::create_directories(job.output);
        log = std::make_unique<SimulationLog>(job.output / "simulation.log");
        job.simulationLine = [&log](std::string_view line) { log->add(line); };
    }
    const FitReport report = runFitJob(job);
    std::fputs(report.table.c_str(), stdout);
    std::string files;
    for (const std::string& name : report.files) files += (files.empty() ? "" : ", ") + name;
    if (log) files += (files.empty() ? "" : ", ") + std::string("simulation.log");
    std::printf("Files written in %s: %s\n", job.config.output.c_str(), files.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string usage = "Usage: alphasim-fit [--simulation-log] CONFIG";
    bool simulationLog = false;
    std::string config;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::printf("%s\n"
                        "Fits deck and detector values to a measured spectrum; CONFIG is a TOML "
                        "file\n(see the user guide, \"Fitting a measured spectrum\").\n"
                        "  --simulation-log  write the simulations' console lines, each once, to "
                        "simulation.log\n                    in the output folder\n",
                        usage.c_str());
            return 0;
        }
        if (arg == "--simulation-log") {
            simulationLog = true;
        } else if (arg.starts_with("-") || !config.empty()) {
            std::fprintf(stderr, "%s (try --help)\n", usage.c_str());
            return 2;
        } else {
            config = arg;
        }
    }
    if (config.empty()) {
        std::fprintf(stderr, "%s (try --help)\n", usage.c_str());
        return 2;
    }
    try {
        return run(config, simulationLog);
    } catch (const FitError& e) {
        std::fprintf(stderr, "alphasim-fit: %s\n", e.what());
    } catch (const RunError&
                 e) {  // the fit turns the simulation's stops into FitError; this is a last guard
        if (!e.text.empty()) std::fprintf(stderr, "alphasim-fit: %s\n", e.text.c_str());
    } catch (const fs::filesystem_error& e) {
        std::fprintf(stderr, "alphasim-fit: %s\n", e.what());
    }
    return 1;
}
