// fit_plot.h: the picture of a fit: measured and fitted counts, and the residuals below.
#pragma once

#include <string>
#include <vector>

/// One channel of a fitted window: energy edges (keV), measured and expected counts.
struct FitPlotChannel {
    double low = 0.0, high = 0.0;
    double measured = 0.0, expected = 0.0;
};

/// SVG of the measured counts (points) and the fitted expectation (line) against energy (MeV),
/// with a panel of the residuals (n - mu) / sqrt(mu) under it.
std::string renderFitSvg(const std::vector<FitPlotChannel>& channels, const std::string& title);
/// The channels of a fitted window: lower and upper energy edges (keV), measured and expected
/// counts, one each per channel.
std::vector<FitPlotChannel> fitPlotChannels(const std::vector<double>& low,
                                            const std::vector<double>& high,
                                            const std::vector<double>& measured,
                                            const std::vector<double>& expected);
