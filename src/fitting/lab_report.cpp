// lab_report.cpp: the activities, budgets and limits in fit-result.txt, fit-result.toml and
// report.html.
#include "fitting/lab_report.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "fitting/number_text.h"

namespace {

// Significant figures of the values in the result table, as its other rows have.
constexpr int tableDigits = 5;

// Writes a fraction as a percentage: 0.25 becomes general(25, 4) followed by " %".
std::string percentOf(double relative) { return general(100.0 * relative, 4) + " %"; }

// Searches the budget's components by name and returns null when none matches, which the budget
// table shows as "-".
const BudgetComponent* component(const UncertaintyBudget& b, const std::string& name)
{
    for (const BudgetComponent& c : b.components)
        if (c.name == name) return &c;
    return nullptr;
}

// This order fixes the columns of the budget table. Components under other names appear in the
// TOML budget tables but not in this text table.
constexpr std::array<const char*, 6> componentNames{"counting",  "monte_carlo", "certificate",
                                                    "half_life", "branch",      "efficiency"};

/// The coverage probability of k: 2 Phi(k) - 1.
double coverageProbability(double k) { return 2.0 * normalCdf(k) - 1.0; }

// Activities are reported when the configuration lists nuclides or any fitted nuclide has an
// activity. Otherwise all three writers below return an empty string.
bool reportsActivities(const FitConfig& c, const FitResult& r)
{
    if (!c.nuclides.empty()) return true;
    for (const NuclideResult& n : r.nuclides)
        if (n.activity) return true;
    return false;
}

}  // namespace

// NaN and infinities become TOML's nan, inf and -inf. std::to_chars gives the shortest text that
// reads back as the same double. If it fails, the text is empty.
std::string tomlFloat(double value)
{
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0.0 ? "inf" : "-inf";
    std::array<char, 64> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    std::string text(buffer.data(), ec == std::errc() ? end : buffer.data());
    // TOML reads digits alone as an integer, so ".0" is appended: 3 becomes "3.0", while "1e+20"
    // and "0.5" already read as floats.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::string tomlString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x",
                          static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Writes a header, one row per fitted nuclide, and a budget table if any nuclide has a budget. Key
// lines and per-nuclide notes follow. The expanded-uncertainty column label carries the coverage
// factor.
std::string labResultTable(const FitConfig& c, const FitResult& r)
{
    if (!reportsActivities(c, r)) return "";
    std::ostringstream out;
    char line[1024];
    const std::string expanded = "U_Bq(k=" + general(c.coverageFactor, tableDigits) + ")";
    // The header and the rows share one format string, so their columns line up.
    std::snprintf(line, sizeof line, "%-18s %12s %12s %14s %12s %12s %12s %12s  %-8s  %s\n",
                  "nuclide", "counts", "sigma", "activity_Bq", "u_Bq", expanded.c_str(), "a*_Bq",
                  "a#_Bq", "detected", "how");
    out << line;
    for (const NuclideResult& n : r.nuclides) {
        std::string how = n.how;
        // For a tied nuclide, the ratio comes from the configuration nuclide of the same name and
        // is written as "ratio x target".
        if (!n.tiedTo.empty()) {
            for (const FitNuclide& f : c.nuclides)
                if (f.name == n.name)
                    how += "; tied: " + general(f.ratio, tableDigits) + " x " + n.tiedTo;
        }
        if (n.atZero) how += ", at 0";
        // A missing value is shown blank when the nuclide has an activity, and as "unknown" when
        // it has none.
        const auto cell = [&](std::optional<double> v) {
            return v ? general(*v, tableDigits) : std::string(n.activity ? "" : "unknown");
        };
        // The a# column shows the detection limit, "none" when limits exist without a limit, and a
        // blank when there are no limits.
        std::string limit =
            n.limits ? (n.limits->limit ? general(*n.limits->limit, tableDigits) : "none") : "";
        std::snprintf(
            line, sizeof line, "%-18s %12s %12s %14s %12s %12s %12s %12s  %-8s  %s\n",
            n.name.c_str(), general(n.counts, tableDigits).c_str(),
            general(n.countsSigma, tableDigits).c_str(),
            n.activity ? general(*n.activity, tableDigits).c_str() : "unknown",
            cell(n.budget ? std::optional<double>(n.budget->combined) : std::nullopt).c_str(),
            cell(n.budget ? std::optional<double>(n.budget->expanded) : std::nullopt).c_str(),
            n.limits ? general(n.limits->threshold, tableDigits).c_str() : "", limit.c_str(),
            n.limits ? (n.detected ? "yes" : "no") : "", how.c_str());
        out << line;
    }
    bool budgets = false;
    // The budget table is written only when at least one nuclide has a budget, and it lists only
    // those nuclides.
    for (const NuclideResult& n : r.nuclides) budgets = budgets || n.budget.has_value();
    if (budgets) {
        std::snprintf(line, sizeof line, "%-18s", "budget_Bq");
        out << line;
        for (const char* name : componentNames) {
            std::snprintf(line, sizeof line, " %12s", name);
            out << line;
        }
        std::snprintf(line, sizeof line, " %12s\n", "combined");
        out << line;
        for (const NuclideResult& n : r.nuclides) {
            if (!n.budget) continue;
            std::snprintf(line, sizeof line, "%-18s", n.name.c_str());
            out << line;
            for (const char* name : componentNames) {
                const BudgetComponent* b = component(*n.budget, name);
                // A missing component prints "-", except monte_carlo on a nuclide not marked
                // known, which prints "not estimated".
                const std::string text =
                    b ? general(b->sigma, tableDigits)
                      : (std::string(name) == "monte_carlo" && !n.known ? "not estimated" : "-");
                std::snprintf(line, sizeof line, " %12s", text.c_str());
                out << line;
            }
            std::snprintf(line, sizeof line, " %12s\n",
                          general(n.budget->combined, tableDigits).c_str());
            out << line;
        }
    }
    const ActivityModel& m = r.activities;
    out << "activities = total activities (alpha rate / alpha branch) " << m.activitiesAt << "\n";
    if (!m.referenceDate.empty()) out << "reference_date = " << m.referenceDate << "\n";
    // count_start is always printed here, as "not known" when it is empty, whereas the TOML keys
    // leave it out.
    out << "count_start = " << (m.countStart.empty() ? "not known" : m.countStart) << "\n";
    if (m.realTime) out << "real_time_s = " << general(*m.realTime, 10) << "\n";
    if (!m.decayData.empty()) out << "decay_data = " << m.decayData << "\n";
    // Example: k = 2 gives 2 Phi(2) − 1 ≈ 0.9545, which percentOf shows as a percentage.
    out << "coverage_factor = " << general(c.coverageFactor, tableDigits)
        << " (U = k u; coverage intervals of " << percentOf(coverageProbability(c.coverageFactor))
        << ")\n";
    out << "alpha = " << general(c.alpha, tableDigits)
        << ", beta = " << general(c.beta, tableDigits)
        << " (ISO 11929: decision threshold a*, detection limit a#)\n";
    for (const TracerRecovery& t : r.recoveries) {
        out << "recovery " << t.tracer << " (" << t.element
            << ") = " << general(t.value, tableDigits) << " +- "
            << general(t.budget.combined, tableDigits) << "\n";
    }
    // Each nuclide gets at most one note. A coverage interval takes precedence. Otherwise, with
    // limits, a not-detected note is written. Otherwise, for a detected nuclide without a
    // detection limit, the reason in limits->why is written.
    for (const NuclideResult& n : r.nuclides) {
        if (n.interval) {
            out << "note: " << n.name << " is detected (above a*): best estimate "
                << general(n.interval->bestEstimate, tableDigits) << " +- "
                << general(n.interval->bestEstimateSigma, tableDigits) << " Bq, coverage interval ["
                << general(n.interval->lower, tableDigits) << ", "
                << general(n.interval->upper, tableDigits) << "] Bq\n";
        } else if (n.limits && !n.detected) {
            out << "note: " << n.name << " is not detected: " << general(*n.activity, tableDigits)
                << " Bq is not above its decision threshold "
                << general(n.limits->threshold, tableDigits) << " Bq; "
                << (n.limits->limit
                        ? "its detection limit is " + general(*n.limits->limit, tableDigits) + " Bq"
                        : n.limits->why)
                << "\n";
        } else if (n.limits && !n.limits->limit) {
            out << "note: " << n.name << ": " << n.limits->why << "\n";
        }
    }
    return out.str();
}

// Writes the top-level keys. Empty text fields and absent times are left out, and
// coverage_probability is derived from coverage_factor.
std::string labResultTomlKeys(const FitConfig& c, const FitResult& r)
{
    if (!reportsActivities(c, r)) return "";
    const ActivityModel& m = r.activities;
    std::ostringstream out;
    out << "activities_at = " << tomlString(m.activitiesAt) << "\n";
    if (!m.referenceDate.empty()) out << "reference_date = " << tomlString(m.referenceDate) << "\n";
    if (!m.countStart.empty()) out << "count_start = " << tomlString(m.countStart) << "\n";
    if (m.realTime) out << "real_time_s = " << tomlFloat(*m.realTime) << "\n";
    if (m.liveTime) out << "live_time_s = " << tomlFloat(*m.liveTime) << "\n";
    if (!m.decayData.empty()) out << "decay_data = " << tomlString(m.decayData) << "\n";
    out << "coverage_factor = " << tomlFloat(c.coverageFactor) << "\n";
    out << "coverage_probability = " << tomlFloat(coverageProbability(c.coverageFactor)) << "\n";
    out << "alpha = " << tomlFloat(c.alpha) << "\n";
    out << "beta = " << tomlFloat(c.beta) << "\n";
    return out.str();
}

// The text opens [[nuclide]] tables, and TOML assigns every later key to the last table. In a
// file, this text therefore has to follow the labResultTomlKeys text.
std::string labResultTomlTables(const FitConfig& c, const FitResult& r)
{
    if (!reportsActivities(c, r)) return "";
    std::ostringstream out;
    for (const NuclideResult& n : r.nuclides) {
        out << "\n[[nuclide]]\n";
        out << "name = " << tomlString(n.name) << "\n";
        out << "element = " << tomlString(n.element) << "\n";
        out << "how = " << tomlString(n.how) << "\n";
        out << "counts = " << tomlFloat(n.counts) << "\n";
        out << "counts_sigma = " << tomlFloat(n.countsSigma) << "\n";
        if (n.activity) {
            out << "activity_Bq = " << tomlFloat(*n.activity) << "\n";
            // The sigma and expanded keys are written only when the nuclide has both an activity
            // and a budget.
            if (n.budget) {
                out << "activity_sigma_Bq = " << tomlFloat(n.budget->combined) << "\n";
                out << "activity_expanded_Bq = " << tomlFloat(n.budget->expanded) << "\n";
            }
        }
        if (n.limits) {
            out << "decision_threshold_Bq = " << tomlFloat(n.limits->threshold) << "\n";
            // Exactly one of detection_limit_Bq and detection_limit_note is written.
            if (n.limits->limit)
                out << "detection_limit_Bq = " << tomlFloat(*n.limits->limit) << "\n";
            else
                out << "detection_limit_note = " << tomlString(n.limits->why) << "\n";
            out << "detected = " << (n.detected ? "true" : "false") << "\n";
        }
        if (n.interval) {
            out << "best_estimate_Bq = " << tomlFloat(n.interval->bestEstimate) << "\n";
            out << "best_estimate_sigma_Bq = " << tomlFloat(n.interval->bestEstimateSigma) << "\n";
            out << "coverage_lower_Bq = " << tomlFloat(n.interval->lower) << "\n";
            out << "coverage_upper_Bq = " << tomlFloat(n.interval->upper) << "\n";
        }
        out << "decay_factor = " << tomlFloat(n.decayFactor) << "\n";
        if (n.decayData) {
            out << "half_life_s = " << tomlFloat(n.decayData->halfLife) << "\n";
            out << "half_life_sigma_s = " << tomlFloat(n.decayData->halfLifeSigma) << "\n";
            out << "alpha_branch = " << tomlFloat(n.decayData->alphaBranch) << "\n";
            out << "alpha_branch_sigma = " << tomlFloat(n.decayData->alphaBranchSigma) << "\n";
        }
        out << "efficiency = " << tomlFloat(n.efficiency) << "\n";
        if (n.known) out << "tracer = true\n";
        if (!n.tiedTo.empty()) out << "ratio_to = " << tomlString(n.tiedTo) << "\n";
        // recovery_from is looked up in the configuration by the nuclide's name.
        for (const FitNuclide& f : c.nuclides)
            if (f.name == n.name && !f.recoveryFrom.empty())
                out << "recovery_from = " << tomlString(f.recoveryFrom) << "\n";
        out << "at_zero = " << (n.atZero ? "true" : "false") << "\n";
        if (n.budget) {
            // [nuclide.budget] attaches to the [[nuclide]] element written just above, by TOML's
            // rule for arrays of tables. It lists every component, unlike the text table.
            out << "\n[nuclide.budget]\n";
            for (const BudgetComponent& b : n.budget->components)
                out << b.name << " = " << tomlFloat(b.sigma) << "\n";
            out << "combined = " << tomlFloat(n.budget->combined) << "\n";
            out << "expanded = " << tomlFloat(n.budget->expanded) << "\n";
        }
    }
    for (const TracerRecovery& t : r.recoveries) {
        out << "\n[[recovery]]\n";
        out << "tracer = " << tomlString(t.tracer) << "\n";
        out << "element = " << tomlString(t.element) << "\n";
        out << "value = " << tomlFloat(t.value) << "\n";
        out << "sigma = " << tomlFloat(t.budget.combined) << "\n";
    }
    return out.str();
}

// Gathers configuration, fit result and window into one LabReport. The sample falls back to
// measuredTitle when the configuration names none.
LabReport labReportOf(const FitJob& job, const FitReport& report, const std::string& measuredTitle)
{
    const FitConfig& c = job.config;
    const FitResult& r = report.result;
    const ActivityModel& m = r.activities;
    LabReport l;
    l.sample = !c.sample.empty() ? c.sample : measuredTitle;
    l.configName = job.configName;
    l.measuredFile = c.measured;
    l.countStart = m.countStart;
    l.liveTime = report.window.liveTime;
    l.realTime = m.realTime;
    l.referenceDate = m.referenceDate;
    l.datesNote = "Total activities (alpha rate over the alpha branch) " + m.activitiesAt + ".";
    l.decayDataFile = m.decayData;
    l.alpha = c.alpha;
    l.beta = c.beta;
    l.coverageFactor = c.coverageFactor;
    l.coverageProbability = coverageProbability(c.coverageFactor);
    for (const NuclideResult& n : r.nuclides) {
        ReportNuclide p;
        p.name = n.name;
        // A tie is recorded in the how text as "; tied to" followed by its target.
        p.how = n.how + (n.tiedTo.empty() ? "" : "; tied to " + n.tiedTo);
        p.counts = n.counts;
        p.countsSigma = n.countsSigma;
        p.activity = n.activity;
        p.budget = n.budget;
        p.limits = n.limits;
        p.interval = n.interval;
        p.decayFactor = n.decayFactor;
        if (n.decayData) {
            p.halfLife = n.decayData->halfLifeText;
            p.halfLifeSigma = n.decayData->halfLifeSigmaText;
            // The branch values are formatted here with tableDigits, while the half-life texts are
            // taken as stored.
            p.branch = general(n.decayData->alphaBranch, tableDigits);
            p.branchSigma = general(n.decayData->alphaBranchSigma, tableDigits);
            p.decaySource = n.decayData->source;
        }
        l.nuclides.push_back(p);
    }
    for (const TracerRecovery& t : r.recoveries)
        l.recoveries.push_back({t.tracer, t.element, t.value, t.budget.combined});
    l.background = r.background;
    l.backgroundSigma = r.backgroundSigma;
    // Pairs r.parameters[i] with c.parameters[i] by index, so both lists must be in the same order
    // and the configuration must have at least as many entries.
    for (std::size_t i = 0; i < r.parameters.size(); ++i) {
        const ParameterResult& p = r.parameters[i];
        l.values.push_back(
            {c.parameters[i].name, c.parameters[i].meaning, p.best, p.sigma, p.atBound});
    }
    l.deviance = r.deviance;
    l.ndf = r.ndf;
    l.devianceExpected = r.goodness.expected;
    l.devianceExpectedSd = r.goodness.sd;
    l.pValue = r.goodness.pValue;
    l.warnings = report.warnings;
    l.notes = report.notes;
    l.low = report.window.low;
    l.high = report.window.high;
    l.counts = report.window.counts;
    l.expected = r.expected;
    l.program = std::string("alphasim-fit ") + ALPHASIM_VERSION;
    return l;
}
