// activity_model.h: what turns each nuclide's fitted amplitude into the activity a lab reports:
// the total activity (alpha rate over the alpha branch) at the reference date, decay-corrected
// with the nuclide's own half-life, and taken either from a tracer of its element (its
// recovery) or from the absolute efficiency and the live time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fitting/fit_config.h"
#include "fitting/uncertainty_budget.h"
#include "library/decay_table.h"

/// The times of the count, as the measured file gives them.
struct MeasurementTimes {
    std::string start;                         // ISO 8601; empty: the file does not say
    std::optional<double> liveTime, realTime;  // s
};

/// How a nuclide's activity is had.
enum class ActivityMethod {
    tracer,    // given: the tracer's known activity
    traced,    // from the recovery of a tracer (of its element, or named by recovery_from)
    absolute,  // from the efficiency and the live time: the activity on the measured source
    none,      // not known: counts only
};

struct NuclideActivity {
    std::string name, element;
    double branch = 1.0, branchSigma = 0.0;  // alpha decays per decay
    std::optional<DecayTableEntry> data;     // none for the dummy nuclide
    /// Mean activity during the count to activity at the reference: countDecayFactor with the
    /// half-life of nuclide `decaysWith`: its own, or for a tied nuclide that of the nuclide it
    /// is tied to (it decays with it, as a daughter in equilibrium does).
    double decayFactor = 1.0;
    double decayFactorSensitivity = 0.0;  // d ln decayFactor / d ln half-life
    std::size_t decaysWith = 0;
    ActivityMethod method = ActivityMethod::none;
    std::optional<std::size_t> tracer;  // the nuclide (index) whose recovery it takes
    std::string how;                    // as the result says it
};

/// A tracer's known activity at the reference date.
struct TracerActivity {
    std::size_t nuclide = 0;
    double activity = 0.0;                // Bq at the reference date
    double certificateRelative = 0.0;     // its certificate's relative standard uncertainty
    double certificateSensitivity = 0.0;  // d ln activity / d ln half-life, lambda x elapsed
};

struct ActivityModel {
    std::vector<NuclideActivity> nuclides;  // in the order of the fit's nuclides
    std::vector<TracerActivity> tracers;
    std::string referenceDate;  // ISO 8601 as given; empty: none
    std::string countStart;     // the count's start: the file's or count_start; empty: not known
    std::optional<double> liveTime, realTime;  // s; the real time used for decay during the count
    std::string activitiesAt;  // what the activities refer to, as the result says it
    std::optional<double> efficiencyRelative;  // of activities without a tracer
    std::string decayData;                     // the decay data's file; empty: none was read
    std::vector<std::string> warnings, notes;
};

/// The model of the configuration `c` for the nuclides `names` (the fit's, the deck's own for
/// a single empty name standing for `ownName`), with the decay data of `table` (may be null
/// when no activity is needed) and the count's `times`. Throws FitError for what cannot be
/// reported: a reference date after the count, a date while the count's start is not known, a
/// nuclide the decay data lack, two tracers of one element.
ActivityModel activityModel(const FitConfig& c, const std::vector<std::string>& names,
                            const std::string& ownName, const DecayTable* table,
                            const MeasurementTimes& times);

/// The activities a fit reports (Bq; NaN where not had) and its tracers' recoveries (NaN
/// without the live time), from the alpha decays each nuclide's amplitude stands for during
/// the live time (amplitude x simulated decays). Nuclide k's activity at the reference date on
/// the measured source is alphaDecays[k] x decayFactor / (branch x live time); traced, it is its
/// tracer's known activity times the ratio of these, which needs neither the live time nor
/// the efficiency.
struct Activities {
    std::vector<double> activity;  // per nuclide
    std::vector<double> recovery;  // per tracer
};
Activities activitiesFrom(const ActivityModel& m, const std::vector<double>& alphaDecays,
                          std::optional<double> liveTime);

/// The relative parts of nuclide `k`'s activity's budget, by how its activity is had: a
/// tracer's certificate (for the tracer and what it traces), the half-lives through the decay
/// factors and the certificate's decay, the alpha branches, and without a tracer the efficiency.
/// The counting and Monte Carlo parts are the fit's, left at 0 and none.
BudgetInputs budgetInputs(const ActivityModel& m, std::size_t k);
/// The same for tracer `j`'s recovery (its activity on the source over that in the sample).
BudgetInputs recoveryBudgetInputs(const ActivityModel& m, std::size_t j);

/// Whether a fit needs the decay data: when it reports activities or ties nuclides.
bool needsDecayData(const FitConfig& c);
/// Where the decay data are read: decay-data.tsv in `folder` (the fit's, as for the nuclide
/// library), else in the installed data folder, else in the source tree's; empty when none has it.
std::string decayDataLocation(const std::filesystem::path& folder);

/// The element of a nuclide's name: "Pu" of "Pu-242".
std::string elementOf(const std::string& nuclide);
