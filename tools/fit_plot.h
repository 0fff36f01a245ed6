// fit_plot.h: the picture of a fit: measured and fitted counts, and the residuals below.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

/// One channel of a fitted window: energy edges (keV), measured and expected counts.
struct FitPlotChannel {
    double low = 0.0, high = 0.0;
    double measured = 0.0, expected = 0.0;
};

/// SVG of the measured counts (points) and the fitted expectation (line) against energy (MeV),
/// with a panel of the residuals (n - mu) / sqrt(mu) under it; both panels name their axes.
/// A window of more channels than the picture's width in pixels is drawn with neighbouring
/// channels summed (fitPlotGroup of them per point), and the count axis says so.
std::string renderFitSvg(const std::vector<FitPlotChannel>& channels, const std::string& title);

/// Channels summed per point of the picture of a window of `channels` channels: 1 up to the
/// width of the plot in pixels, else enough that the points fit it.
std::size_t fitPlotGroup(std::size_t channels);
/// The channels of a fitted window: lower and upper energy edges (keV), measured and expected
/// counts, one each per channel.
std::vector<FitPlotChannel> fitPlotChannels(const std::vector<double>& low,
                                            const std::vector<double>& high,
                                            const std::vector<double>& measured,
                                            const std::vector<double>& expected);
