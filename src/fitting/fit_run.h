// fit_run.h: a fit as alphasim-fit runs it from its configuration file, with the files it
// writes; the program and the browser page both call it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "fitting/fit.h"

/// What a fit from a configuration file did.
struct FitRun {
    FitConfig config;
    MeasuredWindow window;
    FitResult result;
    std::string table;                // the result table, as fit-result.txt holds it
    std::filesystem::path folder;     // the output folder
    std::string detectorFileName;     // the best detector file's name in it
    std::vector<double> calibration;  // of the measured spectrum, as the fit used it
};

/// Runs the fit that the configuration file `configPath` describes: works in the file's folder
/// (the deck, the measured spectrum and the files the deck names are relative to it), writes
/// one line per evaluation on `progress`, and writes fit-result.txt, best.deck, the best
/// detector file, a copy of the nuclide library, best-spectrum.n42 and best-spectrum.dat into
/// the output folder. `beforeFit` is called with the output folder once it exists, before the
/// first simulation. Throws FitError.
FitRun runFitFromFile(const std::string& configPath, std::FILE* progress,
                      const std::function<void(const std::filesystem::path&)>& beforeFit = {});

/// The result table: one row per parameter, then key = value lines.
std::string fitResultTable(const FitConfig& config, const MeasuredWindow& window, const FitResult& result);
