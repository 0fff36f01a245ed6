// report.html from a report made by hand: every activity with its expanded uncertainty and
// limits, the budget, the recoveries, the dates, the warnings, and the spectrum as well-formed
// SVG on a log scale with its residuals; texts escaped; numbers rounded as a lab writes them.
#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <regex>

#include "fitting/report_html.h"

namespace {

// The uncertainty keeps two significant digits and the value the same decimals. For example,
// 0.00145644 gives 0.0015, four decimals, so 0.020336 gives 0.0203. For 146, two digits would need
// negative decimals, so both print whole. 0.0995 rounds to 0.10, so 2.5 takes two decimals.
TEST(ReportHtml, ValuesAreRoundedToTwoDigitsOfTheirUncertainty)
{
    const struct {
        double value, uncertainty;
        const char* text;
    } cases[] = {
        {0.020336, 0.00145644, "0.0203 ± 0.0015"},
        {12.3456, 0.97, "12.35 ± 0.97"},
        {1234.5, 146.0, "1234 ± 146"},  // no fewer than 0 decimals
        {0.000123, 0.0, "0.000123"},    // no uncertainty: three significant digits
        {-0.00002, 0.0031, "0.0000 ± 0.0031"},
        {2.5, 0.0995, "2.50 ± 0.10"},  // 0.0995 rounds up to the next decade
    };
    // The value is streamed on failure to tell the cases apart.
    for (const auto& c : cases)
        EXPECT_EQ(valueWithUncertainty(c.value, c.uncertainty), c.text) << c.value;
}

// Builds a report with three nuclides. Po-209 is the tracer, with a certificate only. Po-210 is
// traced, with limits and an interval. Po-208 is Po-210 at zero, with no interval and no detection
// limit. The sample and the warning carry <, >, & and quotes to exercise escaping.
LabReport handMade()
{
    LabReport r;
    r.sample = "Filter 7 <north>";
    r.configName = "fit.toml";
    r.measuredFile = "measured.n42";
    r.countStart = "2024-03-11T09:30:00";
    r.liveTime = 259200.0;
    r.realTime = 259300.0;
    r.referenceDate = "2024-03-01";
    r.datesNote = "activities at the reference date 2024-03-01";
    r.decayDataFile = "decay-data.tsv";
    ReportNuclide tracer;
    tracer.name = "Po-209";
    tracer.how = "tracer: activity given";
    tracer.activity = 0.1;
    BudgetInputs certificateOnly;
    certificateOnly.certificate = 0.02;
    // A relative certificate uncertainty of 0.02 on 0.1 gives a combined uncertainty of 0.002, and
    // with k = 2 an expanded one of 0.004. The activities row prints it as 0.0040.
    tracer.budget = uncertaintyBudget(0.1, certificateOnly, 2.0);
    tracer.halfLife = "124 y";
    tracer.halfLifeSigma = "3 y";
    tracer.branch = "0.99546";
    tracer.branchSigma = "0.00007";
    tracer.decaySource = "NUBASE2020";
    // Copying the tracer keeps its decay data, which the decay-data row of Po-210 shows.
    ReportNuclide po210 = tracer;
    po210.name = "Po-210";
    po210.how = "traced by Po-209";
    po210.activity = 0.00123;
    BudgetInputs in;
    in.counting = 0.0004;
    in.certificate = 0.02;
    po210.budget = uncertaintyBudget(0.00123, in, 2.0);
    po210.limits = DetectionLimits{0.00075, 0.0016, 12, ""};
    po210.interval = coverageInterval(0.00123, po210.budget->combined, 0.0455);
    po210.decayFactor = 1.0512;
    ReportNuclide po208 = po210;
    po208.name = "Po-208";
    po208.activity = 0.0;
    // Without an interval, Po-208 gets no row in the intervals table.
    po208.interval.reset();
    // With no detection limit, the cell reads "none" and the note is listed under the nuclide's
    // name.
    po208.limits = DetectionLimits{0.0003, std::nullopt, 40, "no detection limit: it grows"};
    r.nuclides = {tracer, po210, po208};
    r.recoveries = {{"Po-209", "Po", 0.82, 0.03}};
    r.background = 0.004;
    r.backgroundSigma = 0.002;
    r.values = {{"detFwhm", "detector FWHM (keV)", 21.3, 0.8, false}};
    r.deviance = 301.2;
    r.ndf = 290;
    r.devianceExpected = 296.5;
    r.devianceExpectedSd = 24.5;
    r.pValue = 0.41;
    r.warnings = {"Po-210 & co: \"checked\""};
    // There are 50 channels of 20 keV from 4000 keV. Channel 25 holds the peak, with 900 expected
    // and 950 counted. Every other channel has 0.5 expected, and 1 count where c % 3 == 0,
    // otherwise 0.
    for (int c = 0; c < 50; ++c) {
        r.low.push_back(4000.0 + 20.0 * c);
        r.high.push_back(4020.0 + 20.0 * c);
        r.expected.push_back(c == 25 ? 900.0 : 0.5);
        r.counts.push_back(c == 25 ? 950.0 : (c % 3 == 0 ? 1.0 : 0.0));
    }
    r.program = "alphasim-fit 4.3.0";
    return r;
}

/// The text of the table row whose first cell is `name`, cells joined by "|".
std::string rowOf(const std::string& html, const std::string& table, const std::string& name)
{
    // The search starts at the named table. Its "</table>" bounds the match, so a row of a later
    // table is not taken.
    const std::size_t start = html.find("<table id=\"" + table + "\">");
    const std::size_t end = html.find("</table>", start);
    const std::size_t at = html.find("<tr><td>" + name + "</td>", start);
    // If the table is missing, "end" is npos as well, and "(no row)" comes back.
    if (start == std::string::npos || at == std::string::npos || at > end) return "(no row)";
    // Cell boundaries, with or without attributes, become "|" first; then every remaining tag is
    // removed.
    std::string row = html.substr(at, html.find("</tr>", at) - at);
    row = std::regex_replace(row, std::regex("</td><td[^>]*>"), "|");
    return std::regex_replace(row, std::regex("<[^>]+>"), "");
}

TEST(ReportHtml, HoldsEveryActivityItsLimitsTheBudgetAndTheDates)
{
    const std::string html = reportHtml(handMade());
    // rfind at position 0 checks the prefix only.
    EXPECT_EQ(html.rfind("<!DOCTYPE html>\n", 0), 0u);
    EXPECT_NE(html.find("<title>Alpha spectrometry: Filter 7 &lt;north&gt;</title>"),
              std::string::npos);
    // Self-contained: nothing loaded from elsewhere, no script.
    for (const char* outside : {"<script", "src=", "href=", "@import", "url("})
        EXPECT_EQ(html.find(outside), std::string::npos) << outside;
    EXPECT_EQ(rowOf(html, "measurement", "count start"), "count start|2024-03-11T09:30:00");
    EXPECT_EQ(rowOf(html, "measurement", "reference date"), "reference date|2024-03-01");
    EXPECT_EQ(rowOf(html, "measurement", "live time"), "live time|259200 s");
    // Activity, U (k = 2), a*, a#, detected, how.
    EXPECT_EQ(rowOf(html, "activities", "Po-209"),
              "Po-209|0.1000|0.0040||||tracer: activity given");
    // Counting 0.0004 and certificate 0.02 × 0.00123 = 2.5e-05 combine to about 0.000401. U is
    // 0.00080, and the value keeps its five decimals.
    EXPECT_EQ(rowOf(html, "activities", "Po-210"),
              "Po-210|0.00123|0.00080|0.00075|0.0016|yes|traced by Po-209");
    EXPECT_EQ(rowOf(html, "activities", "Po-208"),
              "Po-208|0.00000|0.00080|0.0003|none|no: below the decision threshold|traced by "
              "Po-209");
    EXPECT_NE(html.find("Po-208: no detection limit: it grows"), std::string::npos);
    EXPECT_EQ(rowOf(html, "intervals", "Po-208"), "(no row)");
    EXPECT_NE(rowOf(html, "intervals", "Po-210"), "(no row)");
    // Budget: counting, Monte Carlo (not estimated: empty), certificate, half-life, branch,
    // efficiency (a tracer: empty), combined, expanded.
    EXPECT_EQ(rowOf(html, "budget", "Po-210"),
              "Po-210|0.0004 (33 %)||2.5e-05 (2 %)|0 (0 %)|0 (0 %)||0.0004 (33 %)|0.0008");
    EXPECT_EQ(rowOf(html, "recoveries", "Po-209"), "Po-209|Po|0.820 ± 0.030");
    EXPECT_EQ(rowOf(html, "decay-data", "Po-210"),
              "Po-210|124 y|3 y|0.99546|0.00007|1.0512|NUBASE2020");
    EXPECT_NE(html.find("<li class=\"warning\">warning: Po-210 &amp; co: &quot;checked&quot;</li>"),
              std::string::npos);
    EXPECT_NE(html.find("Deviance 301.2 for 290 degrees of freedom"), std::string::npos);
}

TEST(ReportHtml, TheSpectrumIsWellFormedSvgOnALogScale)
{
    const LabReport r = handMade();
    // A successful parse by pugixml shows the SVG is well-formed.
    const std::string svg = reportSpectrumSvg(r.low, r.high, r.counts, r.expected);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(svg.c_str())) << svg.substr(0, 400);
    const pugi::xml_node root = doc.child("svg");
    ASSERT_TRUE(root);
    // Every channel with counts is a point (0 has no place on a log scale), every channel a
    // residual; the counts' decades from 0.1 to 1000 are labelled.
    int measured = 0;
    // 17 channels have c % 3 == 0, and channel 25 adds one more, which makes 18 points.
    for (int c = 0; c < 50; ++c) measured += r.counts[c] > 0.0;
    // Counts the children of the first <g> whose class is "measured".
    EXPECT_EQ(std::distance(root.find_child_by_attribute("g", "class", "measured").begin(),
                            root.find_child_by_attribute("g", "class", "measured").end()),
              measured);
    EXPECT_EQ(std::distance(root.find_child_by_attribute("g", "class", "residuals").begin(),
                            root.find_child_by_attribute("g", "class", "residuals").end()),
              50);
    std::vector<std::string> labels;
    // Only <text> elements directly under the root are collected as labels.
    for (const pugi::xml_node text : root.children("text")) labels.push_back(text.text().get());
    for (const char* decade : {"0.1", "1", "10", "100", "1000"})
        EXPECT_NE(std::find(labels.begin(), labels.end(), decade), labels.end()) << decade;
    // The page embeds this SVG unchanged.
    EXPECT_NE(reportHtml(r).find(svg), std::string::npos);
}

}  // namespace
