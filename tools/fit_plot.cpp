// fit_plot.cpp: the picture of a fit, drawn with the plot tool's frame and ticks.
#include "fit_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "plot.h"

namespace {

// Fixed notation with a chosen number of decimals, as the coordinates and tick labels use; for
// example, number(3.14159, 1) is "3.1".
std::string number(double value, int decimals)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// Only <, > and & are replaced. That is enough for text placed between tags, as the title is, so
// quotes are left as they are.
std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

// Draws one panel's frame, tick marks and y labels. X labels are written only when xLabels is set,
// so stacked panels can share a single row of energy labels.
void axes(std::ostringstream& svg, const PlotFrame& f, const std::string& yLabel, bool xLabels)
{
    svg << "<rect x=\"" << f.left << "\" y=\"" << f.top << "\" width=\"" << f.right - f.left
        << "\" height=\"" << f.bottom - f.top << "\" fill=\"none\" stroke=\"black\"/>\n";
    for (double t : niceTicks(f.xMin, f.xMax, 8)) {
        const double x = frameX(f, t);
        svg << "<line x1=\"" << number(x, 1) << "\" y1=\"" << f.bottom << "\" x2=\"" << number(x, 1)
            << "\" y2=\"" << f.bottom + 5 << "\" stroke=\"black\"/>\n";
        if (xLabels) {
            svg << "<text x=\"" << number(x, 1) << "\" y=\"" << f.bottom + 20
                << "\" font-size=\"12\" text-anchor=\"middle\">" << number(t, 2) << "</text>\n";
        }
    }
    // A panel taller than 200 px asks niceTicks for 6 y ticks and a shorter one for 3. The 370 px
    // count panel gets 6, and the 140 px residual panel gets 3.
    for (double t : niceTicks(f.yMin, f.yMax, f.bottom - f.top > 200 ? 6 : 3)) {
        const double y = frameY(f, t);
        svg << "<line x1=\"" << f.left - 5 << "\" y1=\"" << number(y, 1) << "\" x2=\"" << f.left
            << "\" y2=\"" << number(y, 1) << "\" stroke=\"black\"/>\n";
        // The 4 px shift moves the label down so its middle roughly meets the tick. Values of 1000
        // or more drop the decimal: 1500 prints as "1500", but 2.5 as "2.5".
        svg << "<text x=\"" << f.left - 8 << "\" y=\"" << number(y + 4, 1)
            << "\" font-size=\"12\" text-anchor=\"end\">"
            << (std::fabs(t) >= 1000 ? number(t, 0) : number(t, 1)) << "</text>\n";
    }
    svg << "<text x=\"20\" y=\"" << number(0.5 * (f.top + f.bottom), 1)
        << "\" font-size=\"13\" transform=\"rotate(-90 20 " << number(0.5 * (f.top + f.bottom), 1)
        << ")\" text-anchor=\"middle\">" << yLabel << "</text>\n";
}

/// `channels` summed in groups of `group` neighbours (the last may hold fewer): what one point
/// of the picture stands for when the channels outnumber its pixels.
std::vector<FitPlotChannel> grouped(const std::vector<FitPlotChannel>& channels, std::size_t group)
{
    // A group of 0 or 1 returns the channels unchanged.
    if (group <= 1) return channels;
    std::vector<FitPlotChannel> out;
    for (std::size_t i = 0; i < channels.size(); i += group) {
        // Each group keeps its first channel's lower edge, and the upper edge is overwritten in
        // the loop so it ends as the last member's. With 10 channels and a group of 4, the groups
        // are 0-3, 4-7 and 8-9.
        FitPlotChannel g{channels[i].low, channels[i].high, 0.0, 0.0};
        for (std::size_t j = i; j < std::min(channels.size(), i + group); ++j) {
            g.high = channels[j].high;
            g.measured += channels[j].measured;
            g.expected += channels[j].expected;
        }
        out.push_back(g);
    }
    return out;
}

}  // namespace

std::size_t fitPlotGroup(std::size_t channels)
{
    // The default frame's width in pixels is the limit; beyond it the group is the rounded-up
    // ratio. With P pixels, P + 1 and 2P channels both give 2, and 2P + 1 gives 3.
    const auto pixels = static_cast<std::size_t>(PlotFrame{}.right - PlotFrame{}.left);
    return channels <= pixels ? 1 : (channels + pixels - 1) / pixels;
}

std::string renderFitSvg(const std::vector<FitPlotChannel>& window, const std::string& title)
{
    // More channels than pixels draw as a smear of points: each point then sums neighbours, and
    // the residuals are those of the sums.
    const std::size_t group = fitPlotGroup(window.size());
    const std::vector<FitPlotChannel> channels = grouped(window, group);
    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"820\" height=\"640\" viewBox=\"0 0 "
           "820 640\">\n";
    svg << "<rect width=\"820\" height=\"640\" fill=\"white\"/>\n";
    svg << "<text x=\"430\" y=\"30\" font-size=\"16\" text-anchor=\"middle\">" << escaped(title)
        << "</text>\n";
    // An empty window yields a picture that holds only the title.
    if (channels.empty()) {
        svg << "</svg>\n";
        return svg.str();
    }
    PlotFrame top;
    // Channel edges arrive in keV, and the axis is in MeV.
    top.xMin = channels.front().low / 1000.0;
    top.xMax = channels.back().high / 1000.0;
    top.yMin = 0.0;
    // Starting at 1 keeps the count axis positive when every count is zero; the factor 1.08 leaves
    // 8% headroom above the highest point.
    double highest = 1.0;
    for (const FitPlotChannel& c : channels) highest = std::max({highest, c.measured, c.expected});
    top.yMax = highest * 1.08;
    top.top = 50;
    top.bottom = 420;
    // Copying top gives both panels the same energy range and horizontal extent, so the residuals
    // line up under their channels.
    PlotFrame bottom = top;
    bottom.top = 450;
    bottom.bottom = 590;
    // The residual axis spans at least ±3 and widens to 1.1 times the largest |r|, but no residual
    // can widen it past ±20. For example, r = -5 gives ±5.5, while r = 40 gives ±20.
    double reach = 3.0;
    std::vector<double> residuals;
    for (const FitPlotChannel& c : channels) {
        // Channels with no positive expectation get residual 0 instead of a division by zero.
        const double r = c.expected > 0.0 ? (c.measured - c.expected) / std::sqrt(c.expected) : 0.0;
        residuals.push_back(r);
        reach = std::max(reach, std::min(std::fabs(r) * 1.1, 20.0));
    }
    bottom.yMin = -reach;
    bottom.yMax = reach;
    axes(svg, top,
         group > 1 ? "counts per " + std::to_string(group) + " channels" : "counts per channel",
         false);
    axes(svg, bottom, "residual (n - mu) / sqrt(mu)", true);
    svg << "<text x=\"430\" y=\"625\" font-size=\"13\" text-anchor=\"middle\">Energy "
           "(MeV)</text>\n";

    // The fitted expectation as a histogram line, the measured counts as points.
    svg << "<path fill=\"none\" stroke=\"#c0392b\" stroke-width=\"1.2\" d=\"";
    // Each channel adds a flat segment from its lower to its upper edge at its expected height.
    // The L that joins one segment's end to the next one's start draws the vertical steps.
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const FitPlotChannel& c = channels[i];
        const double y = frameY(top, c.expected);
        svg << (i == 0 ? "M" : "L") << number(frameX(top, c.low / 1000.0), 2) << ' ' << number(y, 2)
            << " L" << number(frameX(top, c.high / 1000.0), 2) << ' ' << number(y, 2) << ' ';
    }
    svg << "\"/>\n";
    for (const FitPlotChannel& c : channels) {
        svg << "<circle cx=\"" << number(frameX(top, 0.5 * (c.low + c.high) / 1000.0), 2)
            << "\" cy=\"" << number(frameY(top, c.measured), 2)
            << "\" r=\"1.6\" fill=\"#1f4e9a\"/>\n";
    }
    const double zero = frameY(bottom, 0.0);
    svg << "<line x1=\"" << bottom.left << "\" y1=\"" << number(zero, 2) << "\" x2=\""
        << bottom.right << "\" y2=\"" << number(zero, 2) << "\" stroke=\"#888\"/>\n";
    for (std::size_t i = 0; i < channels.size(); ++i) {
        // Residuals beyond the axis are clamped so they show at the panel's edge instead of
        // outside it.
        const double r = std::clamp(residuals[i], bottom.yMin, bottom.yMax);
        svg << "<circle cx=\""
            << number(frameX(bottom, 0.5 * (channels[i].low + channels[i].high) / 1000.0), 2)
            << "\" cy=\"" << number(frameY(bottom, r), 2) << "\" r=\"1.4\" fill=\"#1f4e9a\"/>\n";
    }
    // The legend's colours match the points and the line drawn above.
    svg << "<text x=\"" << top.right - 10 << "\" y=\"" << top.top + 20
        << "\" font-size=\"12\" text-anchor=\"end\" fill=\"#1f4e9a\">measured</text>\n";
    svg << "<text x=\"" << top.right - 10 << "\" y=\"" << top.top + 36
        << "\" font-size=\"12\" text-anchor=\"end\" fill=\"#c0392b\">fitted simulation</text>\n";
    svg << "</svg>\n";
    return svg.str();
}

std::vector<FitPlotChannel> fitPlotChannels(const std::vector<double>& low,
                                            const std::vector<double>& high,
                                            const std::vector<double>& measured,
                                            const std::vector<double>& expected)
{
    std::vector<FitPlotChannel> channels;
    // The length is taken from expected, so low, high and measured must each have at least as many
    // entries.
    for (std::size_t i = 0; i < expected.size(); ++i)
        channels.push_back({low[i], high[i], measured[i], expected[i]});
    return channels;
}
