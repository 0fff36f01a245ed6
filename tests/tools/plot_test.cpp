// alphasim-plot: reading spectra and drawing a well-formed SVG whose axes match the data.
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

#include "fit_plot.h"
#include "plot.h"

namespace {

/// A small XML well-formedness check: every tag closes in order, attributes are quoted.
bool wellFormed(const std::string& xml, std::string& why)
{
    std::vector<std::string> open;
    std::size_t i = 0;
    while ((i = xml.find('<', i)) != std::string::npos) {
        std::size_t end = xml.find('>', i);
        if (end == std::string::npos) return why = "unclosed tag", false;
        std::string tag = xml.substr(i + 1, end - i - 1);
        i = end + 1;
        if (tag.starts_with("?") || tag.starts_with("!")) continue;
        if (tag.starts_with("/")) {
            if (open.empty() || open.back() != tag.substr(1))
                return why = "mismatched </" + tag.substr(1) + ">", false;
            open.pop_back();
            continue;
        }
        bool selfClosing = tag.ends_with("/");
        std::string name = tag.substr(0, tag.find_first_of(" /"));
        static const std::regex attributes(R"(^[A-Za-z][\w:-]*(\s+[\w:-]+="[^"<]*")*\s*/?$)");
        if (!std::regex_match(tag, attributes)) return why = "bad tag <" + tag + ">", false;
        if (!selfClosing) open.push_back(name);
    }
    if (!open.empty()) return why = "unclosed <" + open.back() + ">", false;
    return true;
}

/// results.dat of four channels, read by the spectrum module.
PlotSpectrum resultsDatPoints()
{
    const Spectrum read =
        readSpectrumBytes(" 5.0000    5.0005       0\n 5.0010    5.0015      10\n"
                          " 5.0020    5.0025      40\n 5.0030    5.0035       5\n",
                          "results.dat");
    return plotPoints(read).spectrum;
}

TEST(Plot, PlacesEachChannelAtItsCentreByTheCalibration)
{
    auto points = resultsDatPoints();
    ASSERT_EQ(points.energy.size(), 4u);
    EXPECT_NEAR(points.energy[2], 5.0025, 1e-9);
    EXPECT_DOUBLE_EQ(points.counts[2], 40);

    Spectrum measured;
    measured.counts = {1, 2, 3};
    measured.calibration = {5000.0, 2.0};  // keV at the lower edges
    auto m = plotPoints(measured);
    ASSERT_EQ(m.error, "");
    EXPECT_NEAR(m.spectrum.energy[0], 5.001, 1e-12);
    EXPECT_NEAR(m.spectrum.energy[2], 5.005, 1e-12);
    measured.calibration.clear();
    EXPECT_NE(plotPoints(measured).error, "");
}

TEST(Plot, SvgIsWellFormedAndAxesMatchTheData)
{
    auto sim = resultsDatPoints();
    sim.label = "simulated <run & test>";
    for (bool logScale : {false, true}) {
        PlotOptions options;
        options.logScale = logScale;
        std::string svg = renderSvg({sim}, options);
        std::string why;
        EXPECT_TRUE(wellFormed(svg, why)) << why;
        EXPECT_NE(svg.find("simulated &lt;run &amp; test&gt;"), std::string::npos);
        PlotFrame frame = fitFrame({sim}, options);
        // The x range spans the counted channels, the y range the highest count.
        EXPECT_LE(frame.xMin, 5.0015);
        EXPECT_GE(frame.xMax, 5.0035);
        EXPECT_GE(frame.yMax, 40.0);
        // The peak point is drawn where the frame maps (5.0025 MeV, 40 counts).
        char point[64];
        std::snprintf(point, sizeof point, "%.2f,%.2f", frameX(frame, 5.0025), frameY(frame, 40));
        EXPECT_NE(svg.find(point), std::string::npos) << point;
    }
}

TEST(Plot, TicksAreNiceAndCoverTheRange)
{
    auto ticks = niceTicks(4.8, 5.6, 8);
    ASSERT_FALSE(ticks.empty());
    EXPECT_NEAR(ticks.front(), 4.8, 1e-9);
    EXPECT_NEAR(ticks.back(), 5.6, 1e-9);
    EXPECT_NEAR(ticks[1] - ticks[0], 0.1, 1e-9);
    EXPECT_TRUE(niceTicks(1, 1, 5).empty());
}

TEST(Plot, MeasuredSpectrumCanBeScaledToTheSimulatedArea)
{
    PlotSpectrum sim{"simulated", {5.0, 5.1}, {10, 30}};
    PlotSpectrum meas{"measured", {5.0, 5.1}, {1, 3}};
    PlotOptions options;
    options.scaleMeasured = true;
    std::string svg = renderSvg({sim, meas}, options);
    PlotFrame frame = fitFrame({sim, PlotSpectrum{"", {5.0, 5.1}, {10, 30}}}, options);
    char point[64];
    std::snprintf(point, sizeof point, "%.2f,%.2f", frameX(frame, 5.1), frameY(frame, 30));
    // Both lines pass through the same top point once the measured one is scaled by 10.
    auto first = svg.find(point);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(svg.find(point, first + 1), std::string::npos);
}

TEST(Plot, RebinnedPointsSumTheirChannelsAtTheGroupsCentre)
{
    Spectrum s;
    s.counts = {1, 2, 3, 4, 5};
    s.calibration = {5000.0, 2.0};
    const PlotRead read = plotPoints(s, 2);
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.spectrum.counts, (std::vector<double>{3, 7, 5}));  // the last group is short
    ASSERT_EQ(read.spectrum.energy.size(), 3u);
    EXPECT_NEAR(read.spectrum.energy[0], 5.002, 1e-12);  // channels 0 and 1: centre at edge 1
    EXPECT_NEAR(read.spectrum.energy[1], 5.006, 1e-12);
    EXPECT_NEAR(read.spectrum.energy[2], 5.009, 1e-12);  // channel 4 alone: its own centre
    PlotOptions options;
    options.rebin = 2;
    EXPECT_NE(renderSvg({read.spectrum}, options).find(">Counts per 2 channels</text>"),
              std::string::npos);
}

TEST(Plot, GivenCalibrationNumbersChannelsAsTheFileDoes)
{
    // A table of the MCA's channels 100 to 103: keV = 5 + 2 n of channel n puts the lower edge
    // of the first stored channel at 205 keV.
    Spectrum s = readSpectrumBytes("Channel Counts\n100 1\n101 2\n102 3\n103 4\n", "t.txt");
    ASSERT_EQ(replaceCalibration(s, {5.0, 2.0}), "");
    EXPECT_DOUBLE_EQ(channelLowerEdgeKeV(s, 0.0), 205.0);
    EXPECT_DOUBLE_EQ(channelLowerEdgeKeV(s, 4.0), 213.0);
    // Another calibration replaces the file's own; one that falls is refused and leaves it.
    ASSERT_EQ(replaceCalibration(s, {0.0, 1.0, 0.001}), "");
    EXPECT_DOUBLE_EQ(channelLowerEdgeKeV(s, 1.0), 101.0 + 0.001 * 101 * 101);
    const std::vector<double> kept = s.calibration;
    EXPECT_EQ(replaceCalibration(s, {1000.0, -1.0}),
              "the calibration does not give energies that rise over the file's 4 channels");
    EXPECT_EQ(replaceCalibration(s, {1000.0}),
              "a calibration needs at least an offset and a gain (c0,c1)");
    EXPECT_EQ(s.calibration, kept);
}

TEST(FitPlot, WindowOfMoreChannelsThanPixelsIsDrawnInSumsAndBothPanelsNameTheirAxes)
{
    // 2000 channels of 1 keV, one count each where 1 is expected, a peak in the middle: drawn
    // as 667 points of three channels (700 pixels wide), residuals of the sums.
    std::vector<FitPlotChannel> channels;
    for (int i = 0; i < 2000; ++i) {
        const double mu = i >= 999 && i <= 1001 ? 100.0 : 1.0;
        channels.push_back({4000.0 + i, 4001.0 + i, i == 1000 ? 130.0 : mu, mu});
    }
    EXPECT_EQ(fitPlotGroup(700), 1u);
    EXPECT_EQ(fitPlotGroup(701), 2u);
    EXPECT_EQ(fitPlotGroup(2000), 3u);
    const std::string svg = renderFitSvg(channels, "fit");
    std::string why;
    EXPECT_TRUE(wellFormed(svg, why)) << why;
    std::size_t points = 0;
    for (std::size_t at = svg.find("<circle"); at != std::string::npos;
         at = svg.find("<circle", at + 1))
        ++points;
    EXPECT_EQ(points, 2u * 667u);  // measured and residual
    EXPECT_NE(svg.find(">counts per 3 channels</text>"), std::string::npos);
    EXPECT_NE(svg.find(">residual (n - mu) / sqrt(mu)</text>"), std::string::npos);
    EXPECT_NE(svg.find(">Energy (MeV)</text>"), std::string::npos);
    // Channels 999 to 1001 make one point of 330 counts against 300: a residual of 30 / sqrt(300)
    // = 1.732 in a panel from -3 to 3 between y = 590 and 450, at 590 - 4.732 / 6 x 140.
    EXPECT_NE(svg.find("cy=\"479.59\" r=\"1.4\""), std::string::npos);
    // A window the picture holds keeps its channels.
    const std::string fine = renderFitSvg(
        std::vector<FitPlotChannel>(channels.begin() + 900, channels.begin() + 1100), "fit");
    EXPECT_NE(fine.find(">counts per channel</text>"), std::string::npos);
}

}  // namespace
