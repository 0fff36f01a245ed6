// report_html.h: report.html, the one page of a fit's results that a lab files or prints: the
// sample and its dates, each nuclide's activity with its expanded uncertainty, decision
// threshold and detection limit, the recoveries, the uncertainty budgets, the decay data, the
// fitted shape values, the goodness of fit, the warnings, and the spectrum with the fit and its
// residuals drawn in SVG. Self-contained: no script, no file or font from elsewhere.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fitting/detection_limits.h"
#include "fitting/uncertainty_budget.h"

/// One nuclide's row of the report.
struct ReportNuclide {
    std::string name;
    std::string how;  // how its activity was had: "tracer", "Pu-242's recovery", ...
    double counts = 0.0, countsSigma = 0.0;  // in the window
    std::optional<double> activity;          // Bq at the reference; none: not known
    std::optional<UncertaintyBudget> budget;
    std::optional<DetectionLimits> limits;
    std::optional<CoverageInterval> interval;  // with the best estimate, when detected
    std::optional<double> decayFactor;         // from the count to the reference date
    // Decay data as the table gives them ("432.6 y", "0.6 y", "1", "0", "DDEP (KRI 2009)").
    std::string halfLife, halfLifeSigma, branch, branchSigma, decaySource;
};

struct ReportRecovery {
    std::string tracer, element;
    double value = 0.0, sigma = 0.0;
};

struct ReportValue {
    std::string name, meaning;
    double best = 0.0, sigma = 0.0;
    bool atBound = false;
};

/// Everything report.html shows.
struct LabReport {
    std::string sample;        // as the configuration names it, else the measured file's title
    std::string configName;    // fit.toml
    std::string measuredFile;  // as the configuration names it
    std::string countStart;    // ISO 8601 as the file or count_start gives it; empty: not known
    std::optional<double> liveTime, realTime;  // s
    std::string referenceDate;                 // empty: none
    std::string datesNote;  // what the activities refer to ("at the reference date ...")
    std::string decayDataFile;
    double alpha = 0.05, beta = 0.05, coverageFactor = 2.0;
    double coverageProbability = 0.9545;  // of the coverage intervals
    std::vector<ReportNuclide> nuclides;
    std::vector<ReportRecovery> recoveries;
    std::optional<double> background, backgroundSigma;  // counts per keV
    std::vector<ReportValue> values;                    // the fitted shape values
    double deviance = 0.0, devianceExpected = 0.0, devianceExpectedSd = 0.0, pValue = 0.0;
    int ndf = 0;
    std::vector<std::string> warnings, notes;
    // The window: channel edges (keV), measured and fitted counts.
    std::vector<double> low, high, counts, expected;
    std::string program;  // "alphasim-fit 4.3.0"
};

/// The page.
std::string reportHtml(const LabReport& report);

/// The spectrum's picture: measured counts (points) and the fit (a line) on a log scale, with
/// the residuals (n - mu) / sqrt(mu) in a panel below; the same SVG report.html holds.
std::string reportSpectrumSvg(const std::vector<double>& low, const std::vector<double>& high,
                              const std::vector<double>& counts,
                              const std::vector<double>& expected);

/// A value with its uncertainty as a lab writes it: the uncertainty to two significant digits
/// and the value to the same decimal place ("0.0203 ± 0.0015"); three significant digits of the
/// value when the uncertainty is 0 or not finite.
std::string valueWithUncertainty(double value, double uncertainty);
