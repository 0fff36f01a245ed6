// output.h: the results of a run: result.phd, results.dat, position.dat, the console report and
// the coincidence summary.
//
// Every writer that creates a file takes the folder to write into (an empty path is the working
// directory) and says on the console that the file is written. A file that cannot be created or
// written ends the run with a message naming it.
#pragma once

#include <array>
#include <filesystem>
#include <span>
#include <string_view>

#include "common/run_parameters.h"
#include "common/run_state.h"
#include "spectrum/spectrum.h"

/// Efficiency written to result.phd and its uncertainty.
struct SpectrumEfficiency {
    float efficiency = 0.0f;
    float uncertainty = 0.0f;
};

/// The solid-angle estimate when it gave a positive fraction; otherwise detector hits (absorbed
/// ones included) over the decays left, with an uncertainty of a tenth of it (0 when no decays).
/// With emission into the cone only, each hit counts with the cone's share of the sphere.
SpectrumEfficiency spectrumEfficiency(const RunState& run);

/// Writes the spectrum as the IMS2.0 SAMPLEPHD message result.phd, then writes
/// "File result.phd written" to `console`. `binWidth` in keV; `detectorName` is the
/// 200-character field.
void writeSpectrumFile(const std::filesystem::path& folder, std::span<const int> energysp,
                       float efficiency, float efficiencyUncertainty, float binWidth,
                       std::string_view detectorName, const Switches& switches,
                       const LineSink& console);

/// One channel line of results.dat and of the console listing: lower edge and centre (MeV), count.
std::string channelLine(int channel, float binWidth, int count);

/// Writes results.dat (every channel), then "File results.dat written" to `console`.
void writeResultsFile(const std::filesystem::path& folder, std::span<const int> energysp,
                      float binWidth, const LineSink& console);

/// Rows of position.dat at most: the file samples the decay positions.
constexpr int positionFileRowLimit = 10000;

/// Writes the first min(decaysLeft, 10000) rows of `coords` to position.dat (x, y, radial
/// distance in mm, depth in um), then writes "File position.dat written" to `console`.
void writePositionFile(const std::filesystem::path& folder,
                       std::span<const std::array<float, 3>> coords, int decaysLeft,
                       const LineSink& console);

/// The simulated spectrum as a spectrum record: counts, the calibration of results.dat's
/// binning (lower edge binWidth (k + 1) for stored channel k), live time = real time = decays
/// / 1 Bq, and the nuclide, detector, seed, efficiency and a deck summary as remarks.
Spectrum simulatedSpectrum(const RunState& run);
/// With --export: writes result.n42 and/or result.csv into `folder` (empty: the working
/// directory) and writes "File result.n42 written" / "File result.csv written" to the run's
/// console.
void writeExportFiles(const RunState& run, const std::filesystem::path& folder);

/// The run report after the decay loop on the run's console: detector, particle, source, layers
/// and results; then records L1 (spectrum listing) and L2 (result files) from the deck, and the
/// coincidence summary. Result files go to the working directory, or to `folder`.
void printRunReport(RunState& run);
void printRunReport(RunState& run, const std::filesystem::path& folder);

/// The closing sections printed after the run's arrays are released: the backing plate and the
/// table of angular slots, each when asked for.
void printClosingSections(RunState& run);

/// The coincidences per alpha line on the console and their distributions in the summary file,
/// the optional emission tables and the closing notes; closes tracking.dat when it is open.
void printCoincidenceSummary(RunState& run);
