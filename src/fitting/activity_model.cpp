// activity_model.cpp: branches, decay factors, tracers and methods of a fit's activities.
#include "fitting/activity_model.h"

#include <cmath>
#include <limits>

#include "common/data_files.h"
#include "fitting/dates.h"
#include "fitting/decay_correction.h"
#include "fitting/number_text.h"

namespace {

/// A note when one of two times says its zone and the other does not.
void noteZones(const DateTime& a, const std::string& aName, const DateTime& b,
               const std::string& bName, std::vector<std::string>& notes)
{
    // Adds a note only when zonesMixed reports the pair. The note names whichever time lacks an
    // offsetMinutes, and says it is read on the clock of the other.
    if (!zonesMixed(a, b)) return;
    const bool aHas = a.offsetMinutes.has_value();
    notes.push_back((aHas ? bName : aName) + " (" + (aHas ? b.text : a.text) +
                    ") gives no time zone: it is read on the clock of " + (aHas ? aName : bName) +
                    " (" + (aHas ? a.text : b.text) + ")");
}

}  // namespace

// Takes the text before the first '-', so "Pu-239" gives "Pu". A name without '-' is returned
// whole.
std::string elementOf(const std::string& nuclide) { return nuclide.substr(0, nuclide.find('-')); }

// Looks for the decay table in `folder` first, then in the installed data folder, then in the
// source data folder; empty data folders are skipped. An empty `folder` joins to the bare file
// name, which resolves against the working folder. The first regular file found wins, and the
// error_code keeps a failed check from throwing. If none is found, the result is an empty string.
std::string decayDataLocation(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> places{folder};  // an empty one: the working folder
    for (const std::string& data : {installedDataFolder(), sourceDataFolder()})
        if (!data.empty()) places.emplace_back(data);
    std::error_code ec;
    for (const std::filesystem::path& place : places) {
        const std::filesystem::path file = place / std::string(decayTableFileName);
        if (std::filesystem::is_regular_file(file, ec)) return file.string();
    }
    return "";
}

// Decay data are needed when nuclides are configured, or when the fit's scale is activity.
bool needsDecayData(const FitConfig& c)
{
    return !c.nuclides.empty() || c.scale == FitScale::activity;
}

ActivityModel activityModel(const FitConfig& c, const std::vector<std::string>& names,
                            const std::string& ownName, const DecayTable* table,
                            const MeasurementTimes& times)
{
    ActivityModel m;
    m.liveTime = times.liveTime;
    m.efficiencyRelative = c.efficiencyRelSigma;
    if (table) m.decayData = table->name;

    // The count's start: the file's, else the configuration's.
    std::optional<DateTime> start;
    // The measured file's start time takes precedence. The configuration's count_start is warned
    // about only when both parse and differ by a nonzero number of seconds. If the file's text
    // does not parse, `start` stays empty and the configuration's value is used next.
    if (!times.start.empty()) {
        start = parseIsoDateTime(times.start);
        if (c.countStart && start && secondsBetween(*start, *c.countStart) != 0.0) {
            m.warnings.push_back("key 'count_start' (" + c.countStart->text +
                                 ") is not used: the measured file gives the count's start, " +
                                 times.start);
        }
    }
    if (!start && c.countStart) start = c.countStart;
    if (start) m.countStart = start->text;
    m.realTime = times.realTime;
    // The live time stands in for the real time only when the file gives no real time.
    if (!m.realTime && times.liveTime) {
        m.realTime = times.liveTime;
        m.notes.push_back("the measured file gives no real time: its live time, " +
                          general(*times.liveTime, 10) + " s" +
                          ", stands for it in the decay during the count");
    }

    // From the reference date (or the count's start) to the count's start.
    double elapsed = 0.0;
    std::optional<DateTime> reference;
    // A reference date needs a count start, and it must not lie after that start. `elapsed` is
    // measured from the reference date to the start.
    if (c.referenceDate) {
        if (!start) {
            throw FitError("key 'reference_date' (" + c.referenceDate->text +
                           ") needs the count's start, which the measured file does not give: "
                           "give key 'count_start'");
        }
        reference = c.referenceDate;
        elapsed = secondsBetween(*reference, *start);
        if (elapsed < 0.0) {
            throw FitError("key 'reference_date' (" + c.referenceDate->text +
                           ") is after the count's start (" + start->text +
                           "): activities are corrected back to a date before the count");
        }
        noteZones(*reference, "the reference date", *start, "the count's start", m.notes);
        m.referenceDate = c.referenceDate->text;
        m.activitiesAt = "at the reference date " + m.referenceDate +
                         ", corrected for decay before and during the count with each nuclide's "
                         "own half-life (no ingrowth of daughters)";
    } else if (start) {
        reference = start;
        m.activitiesAt = "at the start of the count, " + start->text +
                         ", corrected for decay during the count (no reference_date)";
    } else {
        m.activitiesAt = "at the start of the count, whose date is not known, corrected for decay "
                         "during the count (no reference_date)";
    }
    // An unknown real time counts as 0 in the decay factors.
    const double real = m.realTime.value_or(0.0);

    const bool activities = needsDecayData(c);
    for (std::size_t k = 0; k < names.size(); ++k) {
        NuclideActivity n;
        // An empty name in `names` stands for the run's own nuclide, `ownName`.
        n.name = names[k].empty() ? ownName : names[k];
        n.element = elementOf(n.name);
        // The "dummy" nuclide, and every nuclide when no decay data are needed, gets no table
        // entry. Its branch and decay factor keep the NuclideActivity defaults.
        if (activities && n.name != "dummy") {
            const DecayTableEntry* e = table ? findDecayEntry(*table, n.name) : nullptr;
            if (e == nullptr) {
                throw FitError("nuclide " + n.name + " is not in the decay data" +
                               (table ? " " + table->name : std::string()) +
                               ": its half-life and alpha branch are needed for its activity");
            }
            n.data = *e;
            n.element = e->element;
            n.branch = e->alphaBranch;
            n.branchSigma = e->alphaBranchSigma;
            n.decayFactor = countDecayFactor(e->halfLife, elapsed, real);
            n.decayFactorSensitivity = countDecayHalfLifeSensitivity(e->halfLife, elapsed, real);
        } else if (activities && (elapsed > 0.0 || real > 0.0)) {
            m.notes.push_back("the dummy nuclide has no half-life: its activity is not corrected "
                              "for decay");
        }
        // Each nuclide first decays with itself; ties below may redirect this.
        n.decaysWith = k;
        m.nuclides.push_back(n);
    }
    // A tied nuclide decays with the one it is tied to: the tie holds at every date.
    for (std::size_t k = 0; k < c.nuclides.size(); ++k) {
        if (c.nuclides[k].ratioTo.empty()) continue;
        for (std::size_t b = 0; b < m.nuclides.size(); ++b) {
            if (m.nuclides[b].name != c.nuclides[k].ratioTo) continue;
            m.nuclides[k].decaysWith = b;
            m.nuclides[k].decayFactor = m.nuclides[b].decayFactor;
            m.nuclides[k].decayFactorSensitivity = m.nuclides[b].decayFactorSensitivity;
        }
    }

    // The tracers, each with its known activity brought to the reference date.
    for (std::size_t k = 0; k < c.nuclides.size(); ++k) {
        const FitNuclide& f = c.nuclides[k];
        if (!f.activity) continue;
        for (const TracerActivity& t : m.tracers) {
            if (m.nuclides[t.nuclide].element == m.nuclides[k].element) {
                throw FitError("nuclides " + m.nuclides[t.nuclide].name + " and " + f.name +
                               " are both tracers of " + m.nuclides[k].element +
                               ": one tracer gives the recovery of its element");
            }
        }
        TracerActivity t;
        t.nuclide = k;
        t.activity = *f.activity;
        if (f.activitySigma) {
            // The certificate's uncertainty is kept as a relative value, sigma divided by
            // activity.
            t.certificateRelative = *f.activitySigma / *f.activity;
        } else {
            m.notes.push_back("nuclide " + f.name +
                              " has no activity_sigma_Bq: its certificate's uncertainty is taken "
                              "as 0");
        }
        // The given activity is decayed from the certificate date to the reference, which is the
        // reference date or else the count's start. This happens only when the nuclide has decay
        // data, so a dummy tracer keeps its activity as given.
        if (f.referenceDate) {
            if (!reference) {
                throw FitError("nuclide " + f.name + " key 'reference_date' (" +
                               f.referenceDate->text +
                               ") needs the date of the count, which the measured file does not "
                               "give: give key 'count_start'");
            }
            const double since = secondsBetween(*f.referenceDate, *reference);
            noteZones(*f.referenceDate, "the certificate date of " + f.name, *reference,
                      c.referenceDate ? "the reference date" : "the count's start", m.notes);
            if (const std::optional<DecayTableEntry>& e = m.nuclides[k].data) {
                t.activity *= decayedFraction(e->halfLife, since);
                t.certificateSensitivity = decayedFractionHalfLifeSensitivity(e->halfLife, since);
            }
        }
        m.tracers.push_back(t);
    }

    // How each nuclide's activity is had.
    auto tracerOf = [&](const std::string& element) -> std::optional<std::size_t> {
        for (const TracerActivity& t : m.tracers)
            if (m.nuclides[t.nuclide].element == element) return t.nuclide;
        return std::nullopt;
    };
    bool absolute = false;
    // The methods are tried in order: a given activity makes the nuclide a tracer; a tracer of the
    // same element makes it traced; recovery_from borrows another element's tracer; the activity
    // scale makes it absolute. Otherwise the method keeps its default and `how` explains why.
    for (std::size_t k = 0; k < m.nuclides.size(); ++k) {
        NuclideActivity& n = m.nuclides[k];
        const FitNuclide* f = c.nuclides.empty() ? nullptr : &c.nuclides[k];
        if (f && f->activity) {
            n.method = ActivityMethod::tracer;
            n.tracer = k;
            n.how = "tracer: activity given";
        } else if (const std::optional<std::size_t> own = tracerOf(n.element)) {
            n.method = ActivityMethod::traced;
            n.tracer = *own;
            n.how = "traced by " + m.nuclides[*own].name;
        } else if (f && !f->recoveryFrom.empty()) {
            std::optional<std::size_t> from;
            // If several tracers carried the name, the last would be chosen.
            for (const TracerActivity& t : m.tracers)
                if (m.nuclides[t.nuclide].name == f->recoveryFrom) from = t.nuclide;
            if (!from) {
                throw FitError("nuclide " + n.name + " key 'recovery_from': \"" + f->recoveryFrom +
                               "\" is not a tracer of the fit (a nuclide with activity_Bq)");
            }
            n.method = ActivityMethod::traced;
            n.tracer = *from;
            n.how = "recovery of " + f->recoveryFrom + " (another element)";
            m.warnings.push_back(n.name + " takes the recovery of " + f->recoveryFrom +
                                 ", a tracer of " + m.nuclides[*from].element +
                                 ": the chemistry may recover " + n.element + " otherwise");
        } else if (c.scale == FitScale::activity) {
            n.method = ActivityMethod::absolute;
            n.how = "efficiency and live time: on the measured source";
            absolute = true;
        } else {
            n.how = c.nuclides.empty() ? "" : "not known: no tracer of " + n.element;
        }
    }
    // The note is added once, and only if at least one nuclide ended up with the absolute method.
    if (absolute && !c.efficiencyRelSigma) {
        m.notes.push_back("no efficiency_rel_sigma: the uncertainty of the geometry (the absolute "
                          "efficiency) is taken as 0 in activities without a tracer");
    }
    return m;
}

// Unknown activities and recoveries are NaN. `alphaDecays` is indexed in parallel with m.nuclides.
Activities activitiesFrom(const ActivityModel& m, const std::vector<double>& alphaDecays,
                          std::optional<double> liveTime)
{
    constexpr double notKnown = std::numeric_limits<double>::quiet_NaN();
    const bool live = liveTime && *liveTime > 0.0;
    // Decays at the reference date's rate (times the live time): the same for every nuclide of
    // one source, whatever its branch and half-life.
    std::vector<double> atReference(alphaDecays.size());
    for (std::size_t k = 0; k < alphaDecays.size(); ++k) {
        const NuclideActivity& n = m.nuclides[k];
        // Worked example: 900 alpha decays, decay factor 1.1 and branch 0.9 give 1100 decays at
        // the reference rate.
        atReference[k] = alphaDecays[k] * n.decayFactor / n.branch;
    }
    auto knownOf = [&](std::size_t nuclide) {
        for (const TracerActivity& t : m.tracers)
            if (t.nuclide == nuclide) return t.activity;
        return notKnown;
    };
    Activities found;
    for (std::size_t k = 0; k < alphaDecays.size(); ++k) {
        const NuclideActivity& n = m.nuclides[k];
        double a = notKnown;
        if (n.method == ActivityMethod::tracer) {
            a = knownOf(k);
        } else if (n.method == ActivityMethod::traced) {
            // The chemistry treats the tracer as the rest of its element.
            const double tracer = atReference[*n.tracer];
            // Activity ratio to the tracer: a 50 Bq tracer with 1000 reference decays and a
            // nuclide with 500 gives 25 Bq. A tracer with no positive count leaves NaN rather than
            // dividing by zero.
            if (tracer > 0.0) a = knownOf(*n.tracer) * atReference[k] / tracer;
        } else if (n.method == ActivityMethod::absolute && live) {
            // The absolute method needs a positive live time; otherwise the activity stays NaN.
            a = atReference[k] / *liveTime;
        }
        found.activity.push_back(a);
    }
    for (const TracerActivity& t : m.tracers)
        found.recovery.push_back(live ? atReference[t.nuclide] / (*liveTime * t.activity)
                                      : notKnown);
    return found;
}

namespace {

/// A half-life's part: the sensitivity of ln(activity) to ln(half-life) times the half-life's
/// relative standard uncertainty.
double halfLifePart(const NuclideActivity& n, double sensitivity)
{
    // Gives 0 when there are no decay data or the half-life is not positive, which also covers
    // NaN.
    if (!n.data || !(n.data->halfLife > 0.0)) return 0.0;
    return std::fabs(sensitivity) * n.data->halfLifeSigma / n.data->halfLife;
}

// The branch's relative standard uncertainty.
double branchPart(const NuclideActivity& n) { return n.branchSigma / n.branch; }

// Finds the tracer entry of `nuclide` by a search of m.tracers in order.
const TracerActivity& tracerOf(const ActivityModel& m, std::size_t nuclide)
{
    for (const TracerActivity& t : m.tracers)
        if (t.nuclide == nuclide) return t;
    return m.tracers.front();
}

}  // namespace

// Only the three methods set parts. Any other method returns `in` as default-constructed.
BudgetInputs budgetInputs(const ActivityModel& m, std::size_t k)
{
    const NuclideActivity& n = m.nuclides[k];
    // The half-life of its decay factor: its own, or that of the nuclide it is tied to.
    const NuclideActivity& decaying = m.nuclides[n.decaysWith];
    BudgetInputs in;
    if (n.method == ActivityMethod::tracer) {
        // The given activity, decayed from its certificate's date.
        const TracerActivity& t = tracerOf(m, k);
        in.certificate = t.certificateRelative;
        in.halfLife = halfLifePart(n, t.certificateSensitivity);
    } else if (n.method == ActivityMethod::traced) {
        // A = A(tracer) x (decays x F / b) / (tracer's decays x F(tracer) / b(tracer)), the
        // tracer's activity decayed from its certificate's date.
        const NuclideActivity& tracer = m.nuclides[*n.tracer];
        const TracerActivity& t = tracerOf(m, *n.tracer);
        in.certificate = t.certificateRelative;
        // When the nuclide decays with its own tracer, the same factor stands above and below the
        // ratio. Only the tracer's certificate decay then depends on a half-life.
        if (n.decaysWith == *n.tracer) {
            // Tied to the tracer: one decay factor above and below, which cancel.
            in.halfLife = halfLifePart(tracer, t.certificateSensitivity);
        } else {
            // Otherwise the nuclide's factor counts through the half-life it decays with. The
            // tracer's half-life enters both through its certificate decay and through its count's
            // factor in the denominator, so those two sensitivities subtract.
            in.halfLife = inQuadrature(
                {halfLifePart(decaying, n.decayFactorSensitivity),
                 halfLifePart(tracer, t.certificateSensitivity - tracer.decayFactorSensitivity)});
        }
        // Both branches enter the ratio, so their relative uncertainties are combined by
        // inQuadrature.
        in.branch = inQuadrature({branchPart(n), branchPart(tracer)});
    } else if (n.method == ActivityMethod::absolute) {
        in.halfLife = halfLifePart(decaying, n.decayFactorSensitivity);
        in.branch = branchPart(n);
        in.efficiency = m.efficiencyRelative.value_or(0.0);
    }
    return in;
}

BudgetInputs recoveryBudgetInputs(const ActivityModel& m, std::size_t j)
{
    // recovery = decays x F / (b x live time) over the tracer's activity at the reference date.
    const TracerActivity& t = m.tracers[j];
    const NuclideActivity& n = m.nuclides[t.nuclide];
    BudgetInputs in;
    in.certificate = t.certificateRelative;
    // The tracer's decay factor stands in the numerator and its certificate decay in the
    // denominator, so their half-life sensitivities subtract.
    in.halfLife = halfLifePart(n, n.decayFactorSensitivity - t.certificateSensitivity);
    in.branch = branchPart(n);
    in.efficiency = m.efficiencyRelative.value_or(0.0);
    return in;
}
