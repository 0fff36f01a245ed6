// report_html.cpp: the fit's report as one self-contained HTML page.
#include "fitting/report_html.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "fitting/number_text.h"

namespace {

// Replaces the four characters that have markup meaning in HTML text and in double-quoted
// attributes; every other byte, including the UTF-8 bytes of "±" or "μ", is copied unchanged.
std::string escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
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

std::string percent(double relative)
{
    // A ratio that is not finite (an infinity or a NaN from its caller) prints as "undetermined"
    // rather than as a number.
    if (!std::isfinite(relative)) return "undetermined";
    return general(100.0 * relative, 2) + " %";
}

std::string seconds(double s) { return general(s, 10) + " s"; }

/// The ticks of a linear axis: about `count` round values (1, 2 or 5 times a power of ten apart).
std::vector<double> linearTicks(double low, double high, int count)
{
    // An empty or inverted range gives no ticks. Example: low -3, high 3, count 4 gives rough 1.5
    // and power 1; the loop raises the step to 2, so the ticks are -2, 0 and 2.
    std::vector<double> ticks;
    if (!(high > low)) return ticks;
    const double rough = (high - low) / count;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    // Picks the smallest of 1, 2, 5 or 10 times the power that is not below the rough step. Each
    // test uses the step that the previous one set.
    for (const double m : {2.0, 5.0, 10.0})
        if (rough > step) step = m * power;
    // The 1e-9 step tolerance keeps the last tick when repeated additions land a hair above
    // `high`. Values within 1e-12 of a step from zero are snapped to exactly 0, so the `t == 0.0`
    // test in reportSpectrumSvg can find the zero line and its label reads "0".
    for (double t = std::ceil(low / step) * step; t <= high + 1e-9 * step; t += step)
        ticks.push_back(std::fabs(t) < 1e-12 * step ? 0.0 : t);
    return ticks;
}

// Maps data coordinates to SVG pixels inside a panel. SVG's y axis grows downward, so y() measures
// up from `bottom`. With `log` set, yMin and the values passed must be above 0.
struct Box {
    double left, right, top, bottom;
    double xMin, xMax, yMin, yMax;
    bool log = false;
    double x(double v) const { return left + (v - xMin) / (xMax - xMin) * (right - left); }
    double y(double v) const
    {
        const double t =
            log ? (std::log10(v) - std::log10(yMin)) / (std::log10(yMax) - std::log10(yMin))
                : (v - yMin) / (yMax - yMin);
        // Out-of-range values are clamped to the panel's edge instead of being drawn outside the
        // frame; x() has no such clamp.
        return bottom - std::clamp(t, 0.0, 1.0) * (bottom - top);
    }
};

std::string at(double v) { return fixed(v, 2); }

// Draws the panel border, then the axis label rotated a quarter turn about (16, panel middle) so
// that it runs up the left margin. The label is written as given.
void frame(std::ostringstream& svg, const Box& b, const std::string& label)
{
    svg << "<rect x=\"" << at(b.left) << "\" y=\"" << at(b.top) << "\" width=\""
        << at(b.right - b.left) << "\" height=\"" << at(b.bottom - b.top)
        << "\" fill=\"none\" stroke=\"#000\"/>\n";
    svg << "<text x=\"16\" y=\"" << at(0.5 * (b.top + b.bottom))
        << "\" font-size=\"12\" text-anchor=\"middle\" transform=\"rotate(-90 16 "
        << at(0.5 * (b.top + b.bottom)) << ")\">" << label << "</text>\n";
}

}  // namespace

namespace {

/// Decimals that keep two significant digits of `uncertainty` (above 0 and finite), once it is
/// rounded to them (0.0995 becomes 0.10, two decimals).
int decimalsOf(double uncertainty)
{
    // Example: 0.0995 gives floor(log10) -2 and first 3; it rounds to 100/1000 = 0.1, whose
    // floor(log10) is -1, so the result is 2 decimals, not 3. The second log10 is needed because
    // rounding can carry into the next decade.
    const int first = 1 - static_cast<int>(std::floor(std::log10(uncertainty)));
    const double rounded = std::round(uncertainty * std::pow(10.0, first)) / std::pow(10.0, first);
    // The max keeps uncertainties of 100 or more at zero decimals: 250 would otherwise ask for -1.
    return std::max(0, 1 - static_cast<int>(std::floor(std::log10(rounded))));
}

/// `value` rounded to `decimals`, without a minus sign on a rounded 0.
std::string fixedTo(double value, int decimals)
{
    std::string text = fixed(value, decimals);
    // Only text made of '-', '0' and '.' loses its minus, so "-0.00" becomes "0.00" while "-0.01"
    // is kept.
    if (text.find_first_not_of("-0.") == std::string::npos && text[0] == '-') text.erase(0, 1);
    return text;
}

/// `value` to the decimal place that two significant digits of `uncertainty` set.
std::string valueLike(double value, double uncertainty)
{
    if (!std::isfinite(value)) return "undetermined";
    // With no usable uncertainty there is no decimal place to match, so the value falls back to
    // three significant digits.
    if (!(uncertainty > 0.0) || !std::isfinite(uncertainty)) return general(value, 3);
    return fixedTo(value, decimalsOf(uncertainty));
}

}  // namespace

std::string valueWithUncertainty(double value, double uncertainty)
{
    // Value and uncertainty share decimalsOf(uncertainty). Example: 0.02034 and 0.00152 both get 4
    // decimals, giving "0.0203 ± 0.0015". Without a usable uncertainty only the value is shown.
    if (!(uncertainty > 0.0) || !std::isfinite(uncertainty) || !std::isfinite(value))
        return valueLike(value, uncertainty);
    return valueLike(value, uncertainty) + " ± " + valueLike(uncertainty, uncertainty);
}

// The four vectors are indexed by the same channel, so counts and expected must be at least as
// long as low. With no channels the result is an empty white picture.
std::string reportSpectrumSvg(const std::vector<double>& low, const std::vector<double>& high,
                              const std::vector<double>& counts,
                              const std::vector<double>& expected)
{
    std::ostringstream svg;
    const double width = 860, height = 560;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"spectrum\" width=\"" << width
        << "\" height=\"" << height << "\" viewBox=\"0 0 " << width << " " << height
        << "\" role=\"img\" aria-label=\"measured spectrum, fit and residuals\">\n";
    svg << "<rect width=\"" << width << "\" height=\"" << height << "\" fill=\"#fff\"/>\n";
    if (low.empty()) return svg.str() + "</svg>\n";
    // Counts on a log scale from below the smallest count that is not 0 to above the largest.
    double smallest = 1.0, largest = 1.0;
    for (std::size_t c = 0; c < counts.size(); ++c) {
        for (const double v : {counts[c], expected[c]}) {
            if (v > 0.0) smallest = std::min(smallest, v);
            largest = std::max(largest, v);
        }
    }
    // The upper panel spans pixels 70..840 by 20..380 and the whole window in energy; its count
    // range is set just below.
    Box top{70, width - 20, 20, 380, low.front(), high.back(), 0.0, 0.0, true};
    // Example: smallest 0.004 gives log10 -2.4, so yMin is 0.001 (also the floor). Largest 830
    // times 1.5 is 1245, so yMax is 10^4. The 1.5 leaves headroom above the peak for the legend at
    // the top right.
    top.yMin = std::pow(10.0, std::floor(std::log10(std::max(smallest, 1e-3))));
    top.yMax = std::pow(10.0, std::ceil(std::log10(largest * 1.5)));
    std::vector<double> residuals;
    // The residual panel spans at least ±3 and widens to the ceiling of the largest |residual|,
    // but never beyond ±10. Points past that are clamped when drawn.
    double reach = 3.0;
    for (std::size_t c = 0; c < counts.size(); ++c) {
        const double r =
            expected[c] > 0.0 ? (counts[c] - expected[c]) / std::sqrt(expected[c]) : 0.0;
        residuals.push_back(r);
        reach = std::max(reach, std::min(std::ceil(std::fabs(r)), 10.0));
    }
    Box bottom{70, width - 20, 400, 510, low.front(), high.back(), -reach, reach, false};
    frame(svg, top, "counts per channel");
    frame(svg, bottom, "(n - μ) / √μ");
    // Lines and labels sit at each power of ten from yMin to yMax. The 1.0001 factor keeps the top
    // decade despite rounding in the repeated multiplication.
    for (double decade = top.yMin; decade <= top.yMax * 1.0001; decade *= 10.0) {
        const double y = top.y(decade);
        svg << "<line x1=\"" << at(top.left) << "\" y1=\"" << at(y) << "\" x2=\"" << at(top.right)
            << "\" y2=\"" << at(y) << "\" stroke=\"#ddd\"/>\n";
        svg << "<text x=\"" << at(top.left - 6) << "\" y=\"" << at(y + 4)
            << "\" font-size=\"11\" text-anchor=\"end\">" << general(decade, 6) << "</text>\n";
    }
    for (const double t : linearTicks(bottom.yMin, bottom.yMax, 4)) {
        const double y = bottom.y(t);
        svg << "<line x1=\"" << at(bottom.left) << "\" y1=\"" << at(y) << "\" x2=\""
            << at(bottom.right) << "\" y2=\"" << at(y) << "\" stroke=\""
            << (t == 0.0 ? "#888" : "#eee") << "\"/>\n";
        svg << "<text x=\"" << at(bottom.left - 6) << "\" y=\"" << at(y + 4)
            << "\" font-size=\"11\" text-anchor=\"end\">" << general(t, 6) << "</text>\n";
    }
    // Both panels share the x range, so the energy ticks come from the upper panel but are drawn
    // under the lower one.
    for (const double t : linearTicks(top.xMin, top.xMax, 8)) {
        const double x = top.x(t);
        svg << "<line x1=\"" << at(x) << "\" y1=\"" << at(bottom.bottom) << "\" x2=\"" << at(x)
            << "\" y2=\"" << at(bottom.bottom + 5) << "\" stroke=\"#000\"/>\n";
        svg << "<text x=\"" << at(x) << "\" y=\"" << at(bottom.bottom + 19)
            << "\" font-size=\"11\" text-anchor=\"middle\">" << general(t, 6) << "</text>\n";
    }
    svg << "<text x=\"" << at(0.5 * (top.left + top.right)) << "\" y=\"" << at(height - 8)
        << "\" font-size=\"12\" text-anchor=\"middle\">energy (keV)</text>\n";
    // The fit as a histogram line; a channel expecting nothing drops to the bottom.
    svg << "<path class=\"fit\" fill=\"none\" stroke=\"#c0392b\" stroke-width=\"1.2\" d=\"";
    // Each channel adds a horizontal segment from its low edge to its high edge. The L to the next
    // channel's low edge draws the vertical step between them. Clamping at yMin keeps log10
    // defined for zero expectations.
    for (std::size_t c = 0; c < low.size(); ++c) {
        const double y = top.y(std::max(expected[c], top.yMin));
        svg << (c == 0 ? "M" : " L") << at(top.x(low[c])) << ' ' << at(y) << " L"
            << at(top.x(high[c])) << ' ' << at(y);
    }
    svg << "\"/>\n<g class=\"measured\" fill=\"#1f4e9a\">";
    for (std::size_t c = 0; c < low.size(); ++c) {
        if (!(counts[c] > 0.0)) continue;  // 0 has no place on a log scale
        svg << "<circle cx=\"" << at(top.x(0.5 * (low[c] + high[c]))) << "\" cy=\""
            << at(top.y(counts[c])) << "\" r=\"1.6\"/>";
    }
    svg << "</g>\n<g class=\"residuals\" fill=\"#1f4e9a\">";
    // Every channel gets a residual point, including channels with zero counts, which the log
    // panel skips.
    for (std::size_t c = 0; c < low.size(); ++c) {
        svg << "<circle cx=\"" << at(bottom.x(0.5 * (low[c] + high[c]))) << "\" cy=\""
            << at(bottom.y(std::clamp(residuals[c], -reach, reach))) << "\" r=\"1.4\"/>";
    }
    svg << "</g>\n";
    svg << "<text x=\"" << at(top.right - 8) << "\" y=\"" << at(top.top + 16)
        << "\" font-size=\"12\" text-anchor=\"end\" fill=\"#1f4e9a\">measured</text>\n";
    svg << "<text x=\"" << at(top.right - 8) << "\" y=\"" << at(top.top + 32)
        << "\" font-size=\"12\" text-anchor=\"end\" fill=\"#c0392b\">fit</text>\n";
    svg << "</svg>\n";
    return svg.str();
}

namespace {

// In print, headings stay with what follows and a figure or table is not split across pages.
constexpr const char* style =
    R"(body { font-family: sans-serif; font-size: 14px; margin: 2em; color: #111; }
h1 { font-size: 20px; } h2 { font-size: 16px; margin-top: 1.6em; border-bottom: 1px solid #999; }
table { border-collapse: collapse; margin: 0.5em 0; }
th, td { border: 1px solid #bbb; padding: 2px 6px; text-align: left; vertical-align: top; font-size: 13px; }
td.number { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
th { background: #eee; } .note { color: #444; } .warning { color: #8a3b00; }
@media print { body { margin: 0; } h2 { break-after: avoid; } svg, table { break-inside: avoid; } }
)";

/// A table row of cells; each cell "#text" is a number (right-aligned).
std::string row(const std::vector<std::string>& cells, bool head = false)
{
    // A body cell starting with '#' is right-aligned and loses the '#' before escaping. Header
    // cells are never numeric, and empty cells stay plain.
    std::string out = "<tr>";
    for (const std::string& c : cells) {
        const bool number = !head && !c.empty() && c[0] == '#';
        out += head ? "<th>" : (number ? "<td class=\"number\">" : "<td>");
        out += escaped(number ? c.substr(1) : c);
        out += head ? "</th>" : "</td>";
    }
    return out + "</tr>\n";
}

std::string budgetSigma(const UncertaintyBudget& b, const std::string& name)
{
    // Takes the first component with that name. If the nuclide's budget has none, the empty string
    // becomes an empty cell, which the note under the table explains as not applying.
    for (const BudgetComponent& c : b.components) {
        if (c.name != name) continue;
        return "#" + general(c.sigma, 2) + " (" + percent(c.relative) + ")";
    }
    return "";
}

}  // namespace

std::string reportHtml(const LabReport& r)
{
    std::ostringstream h;
    // With no sample name, the measured file names the page.
    const std::string title =
        "Alpha spectrometry: " + (r.sample.empty() ? r.measuredFile : r.sample);
    h << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>"
      << escaped(title) << "</title>\n<style>\n"
      << style << "</style>\n</head>\n<body>\n<h1>" << escaped(title) << "</h1>\n";

    h << "<table id=\"measurement\">\n";
    h << row({"sample", r.sample.empty() ? "(not named)" : r.sample});
    h << row({"measured file", r.measuredFile});
    h << row({"count start", r.countStart.empty() ? "not known" : r.countStart});
    h << row({"real time", r.realTime ? seconds(*r.realTime) : "not known"});
    h << row({"live time", r.liveTime ? seconds(*r.liveTime) : "not known"});
    h << row({"reference date", r.referenceDate.empty() ? "none" : r.referenceDate});
    h << row({"configuration", r.configName});
    if (!r.decayDataFile.empty()) h << row({"decay data", r.decayDataFile});
    h << "</table>\n";
    if (!r.datesNote.empty())
        h << "<p class=\"note\" id=\"dates-note\">" << escaped(r.datesNote) << "</p>\n";

    h << "<h2>Activities</h2>\n<table id=\"activities\">\n";
    // The coverage factor is formatted once and used both in the column header and in the budget
    // note.
    const std::string k = general(r.coverageFactor, 6);
    h << row({"nuclide", "activity (Bq)", "U (k = " + k + ", Bq)", "decision threshold a* (Bq)",
              "detection limit a# (Bq)", "detected", "how"},
             true);
    for (const ReportNuclide& n : r.nuclides) {
        std::string activity = "not known", expanded, threshold, limit, detected;
        if (n.activity) {
            // The activity is rounded to the decimal place set by the expanded uncertainty U, not
            // by the standard one. Without a budget it takes four significant digits.
            activity = "#" + (n.budget ? valueLike(*n.activity, n.budget->expanded)
                                       : general(*n.activity, 4));
        }
        if (n.budget) expanded = "#" + valueLike(n.budget->expanded, n.budget->expanded);
        if (n.limits) {
            threshold = "#" + general(n.limits->threshold, 3);
            // A nuclide with a threshold but no detection limit shows "none"; its reason is
            // printed below the table.
            limit = n.limits->limit ? "#" + general(*n.limits->limit, 3) : "none";
            // "yes" needs a known activity strictly above the decision threshold; an unknown
            // activity reads "no". Without limits, all three cells stay empty.
            detected = n.activity && *n.activity > n.limits->threshold
                           ? "yes"
                           : "no: below the decision threshold";
        }
        h << row({n.name, activity, expanded, threshold, limit, detected, n.how});
    }
    h << "</table>\n";
    bool interval = false;
    // The intervals table appears only if at least one nuclide has a coverage interval.
    for (const ReportNuclide& n : r.nuclides) interval = interval || n.interval.has_value();
    if (interval) {
        h << "<p>For each nuclide detected, the best estimate (the mean of the activity's "
             "distribution cut at 0) and the limits of the probabilistically symmetric coverage "
             "interval of "
          << general(100.0 * r.coverageProbability, 4) << " %:</p>\n"
          << "<table id=\"intervals\">\n"
          << row({"nuclide", "best estimate (Bq)", "its standard uncertainty (Bq)",
                  "lower limit (Bq)", "upper limit (Bq)"},
                 true);
        for (const ReportNuclide& n : r.nuclides) {
            if (!n.interval) continue;
            const CoverageInterval& c = *n.interval;
            h << row({n.name, "#" + general(c.bestEstimate, 4),
                      "#" + general(c.bestEstimateSigma, 3), "#" + general(c.lower, 4),
                      "#" + general(c.upper, 4)});
        }
        h << "</table>\n";
    }
    for (const ReportNuclide& n : r.nuclides) {
        // Gives the reason for each "none" in the detection-limit column.
        if (n.limits && !n.limits->limit)
            h << "<p class=\"note\">" << escaped(n.name + ": " + n.limits->why) << "</p>\n";
    }
    h << "<p class=\"note\">Decision threshold and detection limit as ISO 11929 defines them, with "
         "alpha = "
      << general(r.alpha, 6) << " and beta = " << general(r.beta, 6)
      << "; the activities are total activities (alpha rate over the alpha branch).</p>\n";

    // The section appears when there are recoveries or a background; with neither it is left out.
    if (!r.recoveries.empty() || r.background) {
        h << "<h2>Recoveries and background</h2>\n<table id=\"recoveries\">\n"
          << row({"tracer", "element", "chemical recovery"}, true);
        for (const ReportRecovery& c : r.recoveries)
            h << row({c.tracer, c.element, "#" + valueWithUncertainty(c.value, c.sigma)});
        if (r.background) {
            h << row({"background", "",
                      "#" + valueWithUncertainty(*r.background, r.backgroundSigma.value_or(0.0)) +
                          " counts per keV"});
        }
        h << "</table>\n";
    }

    h << "<h2>Uncertainty budget</h2>\n<table id=\"budget\">\n"
      << row({"nuclide", "counting", "Monte Carlo", "certificate", "half-life", "branch",
              "efficiency", "combined u", "expanded U"},
             true);
    for (const ReportNuclide& n : r.nuclides) {
        if (!n.budget) continue;
        const UncertaintyBudget& b = *n.budget;
        h << row({n.name, budgetSigma(b, "counting"), budgetSigma(b, "monte_carlo"),
                  budgetSigma(b, "certificate"), budgetSigma(b, "half_life"),
                  budgetSigma(b, "branch"), budgetSigma(b, "efficiency"),
                  "#" + general(b.combined, 2) + " (" +
                      percent(b.activity != 0.0 ? b.combined / std::fabs(b.activity) : 0.0) + ")",
                  "#" + general(b.expanded, 2)});
    }
    h << "</table>\n<p class=\"note\">Standard uncertainties in Bq (and relative to the activity); "
         "independent components added in quadrature; U = k u with k = "
      << k << ". An empty cell does not apply.</p>\n";

    h << "<h2>Decay data</h2>\n<table id=\"decay-data\">\n"
      << row({"nuclide", "half-life", "its uncertainty", "alpha branch", "its uncertainty",
              "decay factor to the reference", "source"},
             true);
    for (const ReportNuclide& n : r.nuclides) {
        // The decay data arrive as text already formatted. Only the '#' is added, for right
        // alignment, and the cell is empty when there is no decay factor.
        h << row({n.name, "#" + n.halfLife, "#" + n.halfLifeSigma, "#" + n.branch,
                  "#" + n.branchSigma, n.decayFactor ? "#" + general(*n.decayFactor, 6) : "",
                  n.decaySource});
    }
    h << "</table>\n";

    if (!r.values.empty()) {
        h << "<h2>Fitted shape values</h2>\n<table id=\"values\">\n"
          << row({"value", "best", "standard uncertainty", "what it is"}, true);
        for (const ReportValue& v : r.values) {
            h << row({v.name, "#" + general(v.best, 5), "#" + general(v.sigma, 3),
                      v.meaning + (v.atBound ? " (ended at a bound)" : "")});
        }
        h << "</table>\n";
    }

    // Deviance and its expectation are shown to one decimal; the p-value to three significant
    // digits.
    h << "<h2>Goodness of fit</h2>\n<p id=\"goodness\">Deviance " << fixed(r.deviance, 1) << " for "
      << r.ndf << " degrees of freedom; a correct model gives " << fixed(r.devianceExpected, 1)
      << " ± " << fixed(r.devianceExpectedSd, 1)
      << " (the simulation's own noise included); p-value " << general(r.pValue, 3) << ".</p>\n";

    h << "<h2>Spectrum</h2>\n<figure>\n"
      << reportSpectrumSvg(r.low, r.high, r.counts, r.expected)
      << "<figcaption>Measured counts and the fit on a log scale; below, the residuals (n - μ) / "
         "√μ.</figcaption>\n</figure>\n";

    if (!r.warnings.empty() || !r.notes.empty()) {
        h << "<h2>Warnings and notes</h2>\n<ul id=\"warnings\">\n";
        // Warnings are listed before notes, and each keeps its own class for colour.
        for (const std::string& w : r.warnings)
            h << "<li class=\"warning\">warning: " << escaped(w) << "</li>\n";
        for (const std::string& n : r.notes)
            h << "<li class=\"note\">note: " << escaped(n) << "</li>\n";
        h << "</ul>\n";
    }
    // The program text closes the page as a footer.
    h << "<p class=\"note\">" << escaped(r.program) << "</p>\n</body>\n</html>\n";
    return h.str();
}
