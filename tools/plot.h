// plot.h: reading spectra and drawing them as SVG, for alphasim-plot.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "spectrum/spectrum.h"

/// One spectrum as points of (energy MeV, counts), in increasing energy.
struct PlotSpectrum {
    std::string label;
    std::vector<double> energy;  // MeV, channel centre
    std::vector<double> counts;
};

/// The points of a spectrum read by the spectrum module: each channel at its centre by the
/// file's own calibration, so that spectra of any format share one energy axis. Without a
/// calibration, `error` says so. With `rebin` > 1 each point is the sum of that many channels
/// (the last group may hold fewer), at the group's centre.
struct PlotRead {
    PlotSpectrum spectrum;
    std::string error;
};
PlotRead plotPoints(const Spectrum& spectrum, std::size_t rebin = 1);

/// Gives `spectrum` the calibration keV = c0 + c1 n + c2 n^2 of the lower edge of the MCA's
/// channel n (counted as the file numbers them, from its first channel), in place of its own.
/// Returns "" when done, else why not (fewer than two coefficients, energies that do not rise
/// over the channels).
std::string replaceCalibration(Spectrum& spectrum, const std::vector<double>& coefficients);

struct PlotOptions {
    bool logScale = false;
    double xMin = 0.0;  // MeV; both 0: fitted to the data
    double xMax = 0.0;
    std::string title = "Simulated alpha spectrum";
    bool scaleMeasured = false;  // scale the measured spectrum to the simulated one's area
    std::size_t rebin = 1;       // channels summed per point, for the count axis's label
};

/// The mapping from data to picture coordinates.
struct PlotFrame {
    double xMin = 0, xMax = 1, yMin = 0, yMax = 1;  // data range (y in counts)
    bool logScale = false;
    double left = 80, right = 780, top = 50, bottom = 440;  // picture box, pixels
};

double frameX(const PlotFrame& frame, double energy);
double frameY(const PlotFrame& frame, double counts);
/// The data range of the picture for `spectra` under `options`.
PlotFrame fitFrame(const std::vector<PlotSpectrum>& spectra, const PlotOptions& options);
/// "Nice" tick values covering [low, high] (about `count` of them).
std::vector<double> niceTicks(double low, double high, int count);

/// The SVG picture of the simulated spectrum and an optional measured one (second entry).
std::string renderSvg(const std::vector<PlotSpectrum>& spectra, const PlotOptions& options);
