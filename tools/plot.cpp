// plot.cpp: reading spectra and drawing them as SVG.
#include "plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace {

// Tick labels use six significant digits, so a tick that sums to 0.30000000000000004 still prints
// as 0.3.
std::string format(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", value);
    return buffer;
}

// Coordinates are written with two decimals, which is finer than a pixel but keeps the SVG short.
std::string pixel(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

// Escapes the characters that would break the markup when the title or a spectrum label is placed
// in the SVG text.
std::string escapeXml(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

}  // namespace

// Sums each group of `rebin` channels and places the sum at the group's centre in channel units;
// for 10 channels and rebin 4 the groups are [0,4), [4,8) and [8,10), with centres 2, 6 and 9.
PlotRead plotPoints(const Spectrum& spectrum, std::size_t rebin)
{
    PlotRead read;
    if (spectrum.calibration.empty()) {
        read.error = "the spectrum has no energy calibration, so it cannot be placed on the energy "
                     "axis (give one with --calibration c0,c1)";
        return read;
    }
    // A rebin of 0 is taken as 1; otherwise `k += rebin` would never advance.
    rebin = std::max<std::size_t>(rebin, 1);
    const std::size_t n = spectrum.counts.size();
    for (std::size_t k = 0; k < n; k += rebin) {
        const std::size_t end = std::min(n, k + rebin);
        double sum = 0.0;
        for (std::size_t j = k; j < end; ++j) sum += spectrum.counts[j];
        const double centre = 0.5 * (static_cast<double>(k) + static_cast<double>(end));
        // Evaluating the lower-edge calibration at the fractional centre gives the centre's
        // energy; dividing by 1000 turns keV into MeV.
        read.spectrum.energy.push_back(channelLowerEdgeKeV(spectrum, centre) / 1000.0);
        read.spectrum.counts.push_back(sum);
    }
    return read;
}

// Every edge from 0 to n, including the top edge of the last channel, must rise strictly before
// the calibration is stored, so a rejected call leaves `spectrum` unchanged.
std::string replaceCalibration(Spectrum& spectrum, const std::vector<double>& coefficients)
{
    if (coefficients.size() < 2) return "a calibration needs at least an offset and a gain (c0,c1)";
    // The file's channel n is stored channel n - first: the same line, moved.
    const std::vector<double> stored =
        shiftCalibration(coefficients, static_cast<double>(spectrum.firstChannel));
    const std::size_t n = spectrum.counts.size();
    double previous = calibrationKeV(stored, 0.0);
    for (std::size_t k = 1; k <= n; ++k) {
        const double edge = calibrationKeV(stored, static_cast<double>(k));
        // Written as a negation so that a NaN edge fails as well.
        if (!(edge > previous))
            return "the calibration does not give energies that rise over the file's " +
                   std::to_string(n) + " channels";
        previous = edge;
    }
    spectrum.calibration = stored;
    return "";
}

// fitFrame always leaves xMax above xMin, so this linear map never divides by zero for a frame it
// fitted.
double frameX(const PlotFrame& f, double energy)
{
    return f.left + (energy - f.xMin) / (f.xMax - f.xMin) * (f.right - f.left);
}

// SVG's y axis grows downward, so t = 0 lands on `bottom` and t = 1 on `top`.
double frameY(const PlotFrame& f, double counts)
{
    double t;
    if (f.logScale) {
        // Counts below yMin, zeros included, are clamped to yMin and drawn on the bottom line
        // instead of reaching log10(0).
        double c = std::max(counts, f.yMin);
        t = (std::log10(c) - std::log10(f.yMin)) / (std::log10(f.yMax) - std::log10(f.yMin));
    } else {
        t = (counts - f.yMin) / (f.yMax - f.yMin);
    }
    return f.bottom - t * (f.bottom - f.top);
}

// The step is the first of 1, 2, 2.5, 5 or 10 times a power of ten that is at least the raw step.
// For 0 to 7 with count 8, raw is 0.875 and magnitude 0.1, so the step is 1.0 and the ticks are 0
// to 7.
std::vector<double> niceTicks(double low, double high, int count)
{
    std::vector<double> ticks;
    if (!(high > low) || count < 1) return ticks;
    double raw = (high - low) / count;
    double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = magnitude;
    // 10 × magnitude is always at least raw, so the loop always finds a step.
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        step = m * magnitude;
        if (step >= raw) break;
    }
    // The 1e-9 tolerances keep endpoints that are exact multiples despite rounding, and values
    // within that tolerance of zero are printed as 0 instead of a tiny negative number.
    for (double t = std::ceil(low / step - 1e-9) * step; t <= high + step * 1e-9; t += step)
        ticks.push_back(std::abs(t) < step * 1e-9 ? 0.0 : t);
    return ticks;
}

// The x range spans the channels with positive counts, widened by 5% (at least 0.02 MeV) and never
// below 0. The y range is taken only from points inside that x range.
PlotFrame fitFrame(const std::vector<PlotSpectrum>& spectra, const PlotOptions& options)
{
    PlotFrame f;
    f.logScale = options.logScale;
    double lo = 1e300, hi = -1e300, top = 0;
    for (const auto& s : spectra) {
        for (std::size_t k = 0; k < s.energy.size(); ++k) {
            if (s.counts[k] > 0) {
                lo = std::min(lo, s.energy[k]);
                hi = std::max(hi, s.energy[k]);
            }
        }
    }
    if (lo > hi) {  // nothing counted: show the whole energy span
        for (const auto& s : spectra) {
            if (!s.energy.empty()) {
                lo = std::min(lo, s.energy.front());
                hi = std::max(hi, s.energy.back());
            }
        }
    }
    // Reached only when no spectrum has any points.
    if (lo > hi) lo = 0, hi = 1;
    double margin = std::max(0.05 * (hi - lo), 0.02);
    f.xMin = options.xMax > options.xMin ? options.xMin : std::max(0.0, lo - margin);
    f.xMax = options.xMax > options.xMin ? options.xMax : hi + margin;
    for (const auto& s : spectra)
        for (std::size_t k = 0; k < s.energy.size(); ++k)
            if (s.energy[k] >= f.xMin && s.energy[k] <= f.xMax) top = std::max(top, s.counts[k]);
    if (f.logScale) {
        f.yMin = 0.5;
        // yMax is the next power of ten above 1.5 × top: for top 300, 450 gives log10 of about
        // 2.65, so yMax is 1000.
        f.yMax = std::pow(10.0, std::ceil(std::log10(std::max(top, 1.0) * 1.5)));
    } else {
        f.yMin = 0.0;
        // Adds 10% headroom, or uses 1 when nothing is counted, so yMax stays above yMin.
        f.yMax = top > 0 ? top * 1.1 : 1.0;
    }
    return f;
}

std::string renderSvg(const std::vector<PlotSpectrum>& input, const PlotOptions& options)
{
    // Works on a copy so that scaling the measured spectrum does not change the caller's data.
    std::vector<PlotSpectrum> spectra = input;
    if (options.scaleMeasured && spectra.size() > 1) {
        double a = 0, b = 0;
        for (double c : spectra[0].counts) a += c;
        for (double c : spectra[1].counts) b += c;
        // The second spectrum is scaled to the first one's total: with totals 1000 and 250, every
        // count is multiplied by 4.
        if (a > 0 && b > 0)
            for (double& c : spectra[1].counts) c *= a / b;
    }
    const PlotFrame f = fitFrame(spectra, options);
    // Spectra beyond the third reuse these colours in turn (s % 3).
    static const char* colours[] = {"#1f5fa8", "#c0392b", "#2e8b57"};
    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"820\" height=\"500\" viewBox=\"0 0 "
           "820 500\""
        << " font-family=\"sans-serif\" font-size=\"13\">\n"
        << "<rect width=\"820\" height=\"500\" fill=\"white\"/>\n"
        << "<text x=\"430\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">"
        << escapeXml(options.title) << "</text>\n";
    // Axes box and ticks.
    svg << "<rect x=\"" << pixel(f.left) << "\" y=\"" << pixel(f.top) << "\" width=\""
        << pixel(f.right - f.left) << "\" height=\"" << pixel(f.bottom - f.top)
        << "\" fill=\"none\" stroke=\"black\"/>\n";
    for (double t : niceTicks(f.xMin, f.xMax, 8)) {
        double x = frameX(f, t);
        svg << "<line class=\"xtick\" x1=\"" << pixel(x) << "\" y1=\"" << pixel(f.bottom)
            << "\" x2=\"" << pixel(x) << "\" y2=\"" << pixel(f.bottom + 5)
            << "\" stroke=\"black\"/>\n"
            << "<text class=\"xlabel\" x=\"" << pixel(x) << "\" y=\"" << pixel(f.bottom + 20)
            << "\" text-anchor=\"middle\">" << format(t) << "</text>\n";
    }
    std::vector<double> yTicks;
    if (f.logScale) {
        // Decades from ceil(log10 0.5) = 0, so 1, 10, 100 and so on up to yMax.
        for (double d = std::ceil(std::log10(f.yMin)); d <= std::log10(f.yMax) + 1e-9; d += 1)
            yTicks.push_back(std::pow(10.0, d));
    } else {
        yTicks = niceTicks(f.yMin, f.yMax, 6);
    }
    for (double t : yTicks) {
        double y = frameY(f, t);
        svg << "<line class=\"ytick\" x1=\"" << pixel(f.left - 5) << "\" y1=\"" << pixel(y)
            << "\" x2=\"" << pixel(f.left) << "\" y2=\"" << pixel(y) << "\" stroke=\"black\"/>\n"
            << "<text class=\"ylabel\" x=\"" << pixel(f.left - 8) << "\" y=\"" << pixel(y + 4)
            << "\" text-anchor=\"end\">" << format(t) << "</text>\n";
    }
    svg << "<text x=\"" << pixel((f.left + f.right) / 2)
        << "\" y=\"485\" text-anchor=\"middle\">Energy (MeV)</text>\n"
        << "<text x=\"18\" y=\"" << pixel((f.top + f.bottom) / 2)
        << "\" text-anchor=\"middle\" transform=\"rotate(-90 18 " << pixel((f.top + f.bottom) / 2)
        << ")\">"
        << (options.rebin > 1 ? "Counts per " + std::to_string(options.rebin) + " channels"
                              : std::string("Counts per channel"))
        << (f.logScale ? " (log)" : "") << "</text>\n";
    // Each spectrum as a line through its channel centres, clipped to the picture box.
    svg << "<clipPath id=\"box\"><rect x=\"" << pixel(f.left) << "\" y=\"" << pixel(f.top)
        << "\" width=\"" << pixel(f.right - f.left) << "\" height=\"" << pixel(f.bottom - f.top)
        << "\"/></clipPath>\n";
    for (std::size_t s = 0; s < spectra.size(); ++s) {
        const auto& sp = spectra[s];
        svg << "<polyline class=\"spectrum\" clip-path=\"url(#box)\" fill=\"none\" "
               "stroke-width=\"1.2\" stroke=\""
            << colours[s % 3] << "\" points=\"";
        for (std::size_t k = 0; k < sp.energy.size(); ++k) {
            // Points outside the x range are left out, and the clip path trims any y that
            // overshoots the box.
            if (sp.energy[k] < f.xMin || sp.energy[k] > f.xMax) continue;
            svg << pixel(frameX(f, sp.energy[k])) << "," << pixel(frameY(f, sp.counts[k])) << " ";
        }
        svg << "\"/>\n";
        // Legend rows sit 18 pixels apart, below the top edge at the right of the box.
        double ly = f.top + 18 + 18 * static_cast<double>(s);
        svg << "<line x1=\"" << pixel(f.right - 190) << "\" y1=\"" << pixel(ly - 4) << "\" x2=\""
            << pixel(f.right - 165) << "\" y2=\"" << pixel(ly - 4) << "\" stroke=\""
            << colours[s % 3] << "\" stroke-width=\"2\"/>\n"
            << "<text x=\"" << pixel(f.right - 158) << "\" y=\"" << pixel(ly) << "\">"
            << escapeXml(sp.label) << "</text>\n";
    }
    svg << "</svg>\n";
    return svg.str();
}
