// plot.h: reading spectra and drawing them as SVG, for alphasim-plot.
#pragma once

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
/// calibration, `error` says so.
struct PlotRead {
    PlotSpectrum spectrum;
    std::string error;
};
PlotRead plotPoints(const Spectrum& spectrum);

struct PlotOptions {
    bool logScale = false;
    double xMin = 0.0;  // MeV; both 0: fitted to the data
    double xMax = 0.0;
    std::string title = "Simulated alpha spectrum";
    bool scaleMeasured = false;  // scale the measured spectrum to the simulated one's area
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
