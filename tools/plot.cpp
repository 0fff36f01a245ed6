// plot.cpp: reading spectra and drawing them as SVG.
#include "plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace {

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<double> numbersOf(const std::string& line, bool& ok)
{
    std::vector<double> values;
    std::istringstream in(line);
    std::string token;
    ok = true;
    while (in >> token) {
        try {
            std::size_t used = 0;
            double v = std::stod(token, &used);
            if (used != token.size() || !std::isfinite(v)) ok = false;
            values.push_back(v);
        } catch (...) {
            ok = false;
            values.push_back(0.0);
        }
    }
    return values;
}

std::string format(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", value);
    return buffer;
}

std::string pixel(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

std::string escapeXml(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

SpectrumRead readResultsDat(const std::string& text)
{
    SpectrumRead read;
    int lineNumber = 0;
    for (const auto& line : splitLines(text)) {
        ++lineNumber;
        if (line.find_first_not_of(' ') == std::string::npos) continue;
        bool ok = false;
        auto values = numbersOf(line, ok);
        if (!ok || values.size() != 3) {
            read.error = "results.dat line " + std::to_string(lineNumber) + ": expected lower edge, centre and count";
            return read;
        }
        read.spectrum.energy.push_back(values[1]);
        read.spectrum.counts.push_back(values[2]);
    }
    if (read.spectrum.energy.empty()) read.error = "no channels found";
    return read;
}

SpectrumRead readPhd(const std::string& text)
{
    SpectrumRead read;
    auto lines = splitLines(text);
    std::vector<double> calEnergy, calChannel;
    std::size_t i = 0;
    auto block = [&](const std::string& name) {
        for (i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(name, 0) == 0) return true;
        return false;
    };
    if (block("#g_Energy")) {
        for (++i; i < lines.size() && !lines[i].empty() && lines[i][0] != '#'; ++i) {
            bool ok = false;
            auto v = numbersOf(lines[i], ok);
            if (ok && v.size() >= 2) {
                calEnergy.push_back(v[0]);
                calChannel.push_back(v[1]);
            }
        }
    }
    if (calEnergy.size() < 2) {
        read.error = "result.phd: no usable #g_Energy calibration";
        return read;
    }
    // Least-squares line energy = offset + slope * channel (keV).
    double n = static_cast<double>(calEnergy.size()), sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t k = 0; k < calEnergy.size(); ++k) {
        sx += calChannel[k];
        sy += calEnergy[k];
        sxx += calChannel[k] * calChannel[k];
        sxy += calChannel[k] * calEnergy[k];
    }
    double denominator = n * sxx - sx * sx;
    if (denominator == 0.0) {
        read.error = "result.phd: the #g_Energy calibration has a single channel value";
        return read;
    }
    double slope = (n * sxy - sx * sy) / denominator;
    double offset = (sy - slope * sx) / n;
    if (!block("#g_Spectrum") || i + 1 >= lines.size()) {
        read.error = "result.phd: no #g_Spectrum block";
        return read;
    }
    bool ok = false;
    auto header = numbersOf(lines[++i], ok);
    if (!ok || header.empty() || header[0] < 0) {
        read.error = "result.phd: bad #g_Spectrum header line";
        return read;
    }
    const auto channels = static_cast<std::size_t>(header[0]);
    std::vector<double> counts(channels, 0.0);
    for (++i; i < lines.size() && lines[i] != "STOP" && (lines[i].empty() || lines[i][0] != '#'); ++i) {
        auto v = numbersOf(lines[i], ok);
        if (!ok || v.empty()) {
            read.error = "result.phd: bad channel line \"" + lines[i] + "\"";
            return read;
        }
        auto first = static_cast<std::size_t>(v[0]);
        for (std::size_t k = 1; k < v.size(); ++k) {
            std::size_t channel = first + k - 1;  // channels are numbered from 1
            if (channel < 1 || channel > channels) {
                read.error = "result.phd: channel " + std::to_string(channel) + " outside 1.." + std::to_string(channels);
                return read;
            }
            counts[channel - 1] = v[k];
        }
    }
    for (std::size_t c = 1; c <= channels; ++c) {
        read.spectrum.energy.push_back((offset + slope * static_cast<double>(c)) / 1000.0);
        read.spectrum.counts.push_back(counts[c - 1]);
    }
    if (channels == 0) read.error = "result.phd: the spectrum has no channels";
    return read;
}

SpectrumRead readTwoColumns(const std::string& text)
{
    SpectrumRead read;
    int lineNumber = 0;
    for (auto line : splitLines(text)) {
        ++lineNumber;
        if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        for (char& c : line)
            if (c == ',' || c == ';' || c == '\t') c = ' ';
        if (line.find_first_not_of(' ') == std::string::npos) continue;
        bool ok = false;
        auto v = numbersOf(line, ok);
        if (!ok || v.size() < 2) {
            read.error = "line " + std::to_string(lineNumber) + ": expected energy (MeV) and counts";
            return read;
        }
        read.spectrum.energy.push_back(v[0]);
        read.spectrum.counts.push_back(v[1]);
    }
    if (read.spectrum.energy.empty()) read.error = "no data lines found";
    return read;
}

SpectrumRead readSpectrumText(const std::string& text)
{
    if (text.find("BEGIN IMS2.0") != std::string::npos) return readPhd(text);
    return readResultsDat(text);
}

double frameX(const PlotFrame& f, double energy)
{
    return f.left + (energy - f.xMin) / (f.xMax - f.xMin) * (f.right - f.left);
}

double frameY(const PlotFrame& f, double counts)
{
    double t;
    if (f.logScale) {
        double c = std::max(counts, f.yMin);
        t = (std::log10(c) - std::log10(f.yMin)) / (std::log10(f.yMax) - std::log10(f.yMin));
    } else {
        t = (counts - f.yMin) / (f.yMax - f.yMin);
    }
    return f.bottom - t * (f.bottom - f.top);
}

std::vector<double> niceTicks(double low, double high, int count)
{
    std::vector<double> ticks;
    if (!(high > low) || count < 1) return ticks;
    double raw = (high - low) / count;
    double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = magnitude;
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        step = m * magnitude;
        if (step >= raw) break;
    }
    for (double t = std::ceil(low / step - 1e-9) * step; t <= high + step * 1e-9; t += step)
        ticks.push_back(std::abs(t) < step * 1e-9 ? 0.0 : t);
    return ticks;
}

PlotFrame fitFrame(const std::vector<Spectrum>& spectra, const PlotOptions& options)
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
    if (lo > hi) lo = 0, hi = 1;
    double margin = std::max(0.05 * (hi - lo), 0.02);
    f.xMin = options.xMax > options.xMin ? options.xMin : std::max(0.0, lo - margin);
    f.xMax = options.xMax > options.xMin ? options.xMax : hi + margin;
    for (const auto& s : spectra)
        for (std::size_t k = 0; k < s.energy.size(); ++k)
            if (s.energy[k] >= f.xMin && s.energy[k] <= f.xMax) top = std::max(top, s.counts[k]);
    if (f.logScale) {
        f.yMin = 0.5;
        f.yMax = std::pow(10.0, std::ceil(std::log10(std::max(top, 1.0) * 1.5)));
    } else {
        f.yMin = 0.0;
        f.yMax = top > 0 ? top * 1.1 : 1.0;
    }
    return f;
}

std::string renderSvg(const std::vector<Spectrum>& input, const PlotOptions& options)
{
    std::vector<Spectrum> spectra = input;
    if (options.scaleMeasured && spectra.size() > 1) {
        double a = 0, b = 0;
        for (double c : spectra[0].counts) a += c;
        for (double c : spectra[1].counts) b += c;
        if (a > 0 && b > 0)
            for (double& c : spectra[1].counts) c *= a / b;
    }
    const PlotFrame f = fitFrame(spectra, options);
    static const char* colours[] = {"#1f5fa8", "#c0392b", "#2e8b57"};
    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"820\" height=\"500\" viewBox=\"0 0 820 500\""
        << " font-family=\"sans-serif\" font-size=\"13\">\n"
        << "<rect width=\"820\" height=\"500\" fill=\"white\"/>\n"
        << "<text x=\"430\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">" << escapeXml(options.title)
        << "</text>\n";
    // Axes box and ticks.
    svg << "<rect x=\"" << pixel(f.left) << "\" y=\"" << pixel(f.top) << "\" width=\"" << pixel(f.right - f.left)
        << "\" height=\"" << pixel(f.bottom - f.top) << "\" fill=\"none\" stroke=\"black\"/>\n";
    for (double t : niceTicks(f.xMin, f.xMax, 8)) {
        double x = frameX(f, t);
        svg << "<line class=\"xtick\" x1=\"" << pixel(x) << "\" y1=\"" << pixel(f.bottom) << "\" x2=\"" << pixel(x)
            << "\" y2=\"" << pixel(f.bottom + 5) << "\" stroke=\"black\"/>\n"
            << "<text class=\"xlabel\" x=\"" << pixel(x) << "\" y=\"" << pixel(f.bottom + 20)
            << "\" text-anchor=\"middle\">" << format(t) << "</text>\n";
    }
    std::vector<double> yTicks;
    if (f.logScale) {
        for (double d = std::ceil(std::log10(f.yMin)); d <= std::log10(f.yMax) + 1e-9; d += 1) yTicks.push_back(std::pow(10.0, d));
    } else {
        yTicks = niceTicks(f.yMin, f.yMax, 6);
    }
    for (double t : yTicks) {
        double y = frameY(f, t);
        svg << "<line class=\"ytick\" x1=\"" << pixel(f.left - 5) << "\" y1=\"" << pixel(y) << "\" x2=\""
            << pixel(f.left) << "\" y2=\"" << pixel(y) << "\" stroke=\"black\"/>\n"
            << "<text class=\"ylabel\" x=\"" << pixel(f.left - 8) << "\" y=\"" << pixel(y + 4)
            << "\" text-anchor=\"end\">" << format(t) << "</text>\n";
    }
    svg << "<text x=\"" << pixel((f.left + f.right) / 2) << "\" y=\"485\" text-anchor=\"middle\">Energy (MeV)</text>\n"
        << "<text x=\"18\" y=\"" << pixel((f.top + f.bottom) / 2) << "\" text-anchor=\"middle\" transform=\"rotate(-90 18 "
        << pixel((f.top + f.bottom) / 2) << ")\">" << (f.logScale ? "Counts per channel (log)" : "Counts per channel")
        << "</text>\n";
    // Each spectrum as a line through its channel centres, clipped to the picture box.
    svg << "<clipPath id=\"box\"><rect x=\"" << pixel(f.left) << "\" y=\"" << pixel(f.top) << "\" width=\""
        << pixel(f.right - f.left) << "\" height=\"" << pixel(f.bottom - f.top) << "\"/></clipPath>\n";
    for (std::size_t s = 0; s < spectra.size(); ++s) {
        const auto& sp = spectra[s];
        svg << "<polyline class=\"spectrum\" clip-path=\"url(#box)\" fill=\"none\" stroke-width=\"1.2\" stroke=\""
            << colours[s % 3] << "\" points=\"";
        for (std::size_t k = 0; k < sp.energy.size(); ++k) {
            if (sp.energy[k] < f.xMin || sp.energy[k] > f.xMax) continue;
            svg << pixel(frameX(f, sp.energy[k])) << "," << pixel(frameY(f, sp.counts[k])) << " ";
        }
        svg << "\"/>\n";
        double ly = f.top + 18 + 18 * static_cast<double>(s);
        svg << "<line x1=\"" << pixel(f.right - 190) << "\" y1=\"" << pixel(ly - 4) << "\" x2=\"" << pixel(f.right - 165)
            << "\" y2=\"" << pixel(ly - 4) << "\" stroke=\"" << colours[s % 3] << "\" stroke-width=\"2\"/>\n"
            << "<text x=\"" << pixel(f.right - 158) << "\" y=\"" << pixel(ly) << "\">" << escapeXml(sp.label)
            << "</text>\n";
    }
    svg << "</svg>\n";
    return svg.str();
}
