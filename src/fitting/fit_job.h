// fit_job.h: a whole fit, from its configuration to its result files. alphasim-fit is a thin
// main around runFitJob; a page that fits in the browser calls it too. It ends no process,
// changes no working folder and prints nothing: errors are thrown (FitError), and what it has
// to say goes to the callbacks and into the report.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fitting/fit.h"

struct FitJob {
    FitConfig config;
    std::string configName;  // names the configuration in messages ("fit.toml")
    std::filesystem::path
        folder;  // where the configuration's paths and the deck's file names start
    std::filesystem::path
        output;  // the folder of the result files (created); empty: none are written
    /// One call per evaluation of the search and of the refits.
    std::function<void(const FitProgress&)> progress;
    /// A warning or a note, as soon as it is known (it is in the report's table as well).
    std::function<void(const std::string&)> notice;
    /// Each console line of the simulations as it comes; the evaluations repeat most of them.
    std::function<void(std::string_view)> simulationLine;
    /// The picture of the fit as SVG (fit.svg); without it no picture is written.
    std::function<std::string(const MeasuredWindow&, const std::vector<double>& expected,
                              const std::string& title)>
        picture;
};

struct FitReport {
    MeasuredWindow window;
    FitResult result;
    std::vector<std::string>
        warnings;  // of the measured file, the deck, the detector file and the nuclide library
    std::vector<std::string> notes;  // where a file came from
    std::string table;               // as fit-result.txt
    std::string toml;                // as fit-result.toml
    std::vector<std::string> files;  // written in `output`, in order
};

FitReport runFitJob(const FitJob& job);

/// The job of the configuration file `configFile`: its configuration read and checked, its
/// folder, and its `output` folder under it; the callbacks are left to the caller.
FitJob fitJobFromFile(const std::filesystem::path& configFile);

/// The result table (fit-result.txt, and alphasim-fit's standard output): one row per
/// parameter, the correlations, then key = value lines, warnings and notes.
std::string fitResultTable(const FitConfig& config, const FitReport& report);
/// The same for programs (fit-result.toml).
std::string fitResultToml(const FitConfig& config, const FitReport& report);
