// plot.h: reading spectra and drawing them as SVG, for alphasim-plot.
#pragma once

#include <string>
#include <vector>

/// One spectrum as points of (energy MeV, counts), in increasing energy.
struct Spectrum {
    std::string label;
    std::vector<double> energy;  // MeV, channel centre
    std::vector<double> counts;
};

/// Outcome of reading a file: an empty `error` means success.
struct SpectrumRead {
    Spectrum spectrum;
    std::string error;
};

/// results.dat: lines of lower edge, centre (MeV) and count.
SpectrumRead readResultsDat(const std::string& text);
/// result.phd: the #g_Energy calibration and the #g_Spectrum block of an IMS2.0 SAMPLEPHD message.
SpectrumRead readPhd(const std::string& text);
/// A measured spectrum: two columns, energy (MeV) and counts; '#' starts a comment.
SpectrumRead readTwoColumns(const std::string& text);
/// Picks the reader by content: "BEGIN IMS2.0" is a result.phd, anything else results.dat.
SpectrumRead readSpectrumText(const std::string& text);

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
PlotFrame fitFrame(const std::vector<Spectrum>& spectra, const PlotOptions& options);
/// "Nice" tick values covering [low, high] (about `count` of them).
std::vector<double> niceTicks(double low, double high, int count);

/// The SVG picture of the simulated spectrum and an optional measured one (second entry).
std::string renderSvg(const std::vector<Spectrum>& spectra, const PlotOptions& options);
