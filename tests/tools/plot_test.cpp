// alphasim-plot: reading spectra and drawing a well-formed SVG whose axes match the data.
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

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

}  // namespace
