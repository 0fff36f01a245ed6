// lab_report.h: the activities as fit-result.txt, fit-result.toml and report.html give them: each
// with its combined and expanded uncertainty, its budget, its decision threshold and detection
// limit, the recoveries and the dates they refer to.
#pragma once

#include <string>

#include "fitting/fit_job.h"
#include "fitting/report_html.h"

/// The nuclides' rows of fit-result.txt (counts, activity, u, U, a*, a#, detected, how), the
/// budgets, then key = value lines of the dates, the coverage, the recoveries and the limits.
std::string labResultTable(const FitConfig& c, const FitResult& r);

/// fit-result.toml's top-level keys of the dates and the coverage.
std::string labResultTomlKeys(const FitConfig& c, const FitResult& r);
/// fit-result.toml's [[nuclide]] tables, each with its [nuclide.budget], and [[recovery]] tables.
std::string labResultTomlTables(const FitConfig& c, const FitResult& r);

/// What report.html shows of a fit (`measuredTitle`: the measured file's own title, for a
/// sample the configuration does not name).
LabReport labReportOf(const FitJob& job, const FitReport& report, const std::string& measuredTitle);

/// A TOML float: the shortest form that reads back the same, with a point or an exponent.
std::string tomlFloat(double value);
/// A TOML basic string.
std::string tomlString(const std::string& text);
