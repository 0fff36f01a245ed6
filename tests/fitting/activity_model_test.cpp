// What turns amplitudes into activities, worked by hand: a Cm-242 tracer certified one half-life
// before the reference date, counted one more half-life later, gives half its certificate's
// activity at the reference and a decay factor of 2; each nuclide takes the tracer of its
// element, recovery_from another's with a warning, or the absolute efficiency; the budget's
// relative parts follow from the half-lives and branches that enter; and what cannot be
// reported is refused.
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

#include "fitting/activity_model.h"
#include "fitting/decay_correction.h"

namespace {

const std::string dataFolder = std::string(ALPHASIM_SOURCE_DIR) + "/data/";
constexpr double ln2 = std::numbers::ln2;

const DecayTable& shippedTable()
{
    static const DecayTable table = readDecayTable(dataFolder + "decay-data.tsv");
    return table;
}

FitConfig configOf(const std::string& extra)
{
    return parseFitConfig(
        "deck = \"deck\"\nmeasured = \"m\"\nwindow_keV = [4000.0, 6500.0]\n" + extra, "fit.toml");
}

std::vector<std::string> namesOf(const FitConfig& c)
{
    std::vector<std::string> names;
    for (const FitNuclide& n : c.nuclides) names.push_back(n.name);
    return names;
}

// 2023-06-01 + 162.86 d (Cm-242's half-life, 162 d 20:38:24) = 2023-11-10T20:38:24, and one
// more half-life later the count starts.
const std::string curium = R"(scale = "activity"
reference_date = "2023-11-10T20:38:24"
[[nuclide]]
name = "Cm-242"
activity_Bq = 0.05
activity_sigma_Bq = 0.001
reference_date = "2023-06-01"
[[nuclide]]
name = "Cm-243"
[[nuclide]]
name = "Am-241"
recovery_from = "Cm-242"
[[nuclide]]
name = "U-232"
)";
const MeasurementTimes oneHalfLifeLater{"2024-04-21T17:16:48", std::nullopt, std::nullopt};

TEST(ActivityModel, TracersMethodsAndDecayFactorsByHand)
{
    const FitConfig c = configOf(curium);
    const ActivityModel m = activityModel(c, namesOf(c), "", &shippedTable(), oneHalfLifeLater);
    ASSERT_EQ(m.nuclides.size(), 4u);
    // The tracer: half its certificate's activity at the reference date.
    ASSERT_EQ(m.tracers.size(), 1u);
    EXPECT_NEAR(m.tracers[0].activity, 0.025, 1e-15);
    EXPECT_NEAR(m.tracers[0].certificateRelative, 0.02, 1e-16);
    EXPECT_NEAR(m.tracers[0].certificateSensitivity, ln2, 1e-12);
    const NuclideActivity &cm242 = m.nuclides[0], &cm243 = m.nuclides[1], &am241 = m.nuclides[2],
                          &u232 = m.nuclides[3];
    EXPECT_EQ(cm242.method, ActivityMethod::tracer);
    EXPECT_EQ(cm242.how, "tracer: activity given");
    EXPECT_NEAR(cm242.decayFactor, 2.0, 1e-12);
    EXPECT_NEAR(cm242.decayFactorSensitivity, -ln2, 1e-12);
    EXPECT_EQ(cm243.method, ActivityMethod::traced);
    EXPECT_EQ(*cm243.tracer, 0u);
    EXPECT_EQ(cm243.how, "traced by Cm-242");
    EXPECT_EQ(cm243.branch, 0.9971);
    EXPECT_NEAR(cm243.decayFactor, std::exp(ln2 * 14071104.0 / 911995161.4), 1e-15);
    EXPECT_EQ(am241.method, ActivityMethod::traced);
    EXPECT_EQ(am241.how, "recovery of Cm-242 (another element)");
    EXPECT_EQ(u232.method, ActivityMethod::absolute);
    EXPECT_EQ(u232.how, "efficiency and live time: on the measured source");
    EXPECT_EQ(m.warnings,
              std::vector<std::string>{"Am-241 takes the recovery of Cm-242, a tracer "
                                       "of Cm: the chemistry may recover Am otherwise"});
    EXPECT_EQ(m.notes, std::vector<std::string>{
                           "no efficiency_rel_sigma: the uncertainty of the geometry (the absolute "
                           "efficiency) is taken as 0 in activities without a tracer"});
    EXPECT_EQ(m.activitiesAt, "at the reference date 2023-11-10T20:38:24, corrected for decay "
                              "before and during the count with each nuclide's own half-life (no "
                              "ingrowth of daughters)");
    EXPECT_EQ(m.countStart, "2024-04-21T17:16:48");
}

TEST(ActivityModel, ActivitiesAndRecoveriesFromAlphaDecays)
{
    const FitConfig c = configOf(curium);
    const ActivityModel m = activityModel(c, namesOf(c), "", &shippedTable(), oneHalfLifeLater);
    // Alpha decays in a live time of 2000 s: the tracer's 1000 stand for 2000 at the reference's
    // rate (factor 2), that is 1 Bq on the source against 0.025 Bq in the sample.
    const double f243 = m.nuclides[1].decayFactor, f241 = m.nuclides[2].decayFactor,
                 f232 = m.nuclides[3].decayFactor;
    const Activities a = activitiesFrom(m, {1000.0, 500.0, 250.0, 100.0}, 2000.0);
    EXPECT_NEAR(a.activity[0], 0.025, 1e-15);
    EXPECT_NEAR(a.activity[1], 0.025 * (500.0 * f243 / 0.9971) / 2000.0, 1e-15);
    EXPECT_NEAR(a.activity[2], 0.025 * 250.0 * f241 / 2000.0, 1e-15);
    EXPECT_NEAR(a.activity[3], 100.0 * f232 / 2000.0, 1e-15);  // on the source, not the sample
    ASSERT_EQ(a.recovery.size(), 1u);
    EXPECT_NEAR(a.recovery[0], 1.0 / 0.025, 1e-11);
    // Without the live time the traced activities stand; the absolute one and the recovery not.
    const Activities b = activitiesFrom(m, {1000.0, 500.0, 250.0, 100.0}, std::nullopt);
    EXPECT_EQ(b.activity[1], a.activity[1]);
    EXPECT_TRUE(std::isnan(b.activity[3]));
    EXPECT_TRUE(std::isnan(b.recovery[0]));
    // A tracer the data want none of leaves its element unknown.
    EXPECT_TRUE(std::isnan(activitiesFrom(m, {0.0, 500.0, 250.0, 100.0}, 2000.0).activity[1]));
}

TEST(ActivityModel, TheBudgetsRelativePartsFollowTheInputs)
{
    const FitConfig c = configOf(curium);
    const ActivityModel m = activityModel(c, namesOf(c), "", &shippedTable(), oneHalfLifeLater);
    const double u242 = 6912.0 / 14071104.0, u243 = 12622770.4 / 911995161.4;
    // The tracer: its certificate, and its half-life through the certificate's decay.
    const BudgetInputs tracer = budgetInputs(m, 0);
    EXPECT_EQ(*tracer.certificate, 0.02);
    EXPECT_NEAR(tracer.halfLife, ln2 * u242, 1e-15);
    EXPECT_EQ(tracer.branch, 0.0);
    EXPECT_FALSE(tracer.efficiency.has_value());
    // Traced: the certificate unchanged; the tracer's half-life enters through the certificate's
    // decay (ln 2) and its own decay factor (-(-ln 2)), Cm-243's through its decay factor; the
    // branches of both.
    const BudgetInputs cm243 = budgetInputs(m, 1);
    EXPECT_EQ(*cm243.certificate, 0.02);
    const double own = ln2 * 14071104.0 / 911995161.4 * u243;
    EXPECT_NEAR(cm243.halfLife, std::hypot(own, 2.0 * ln2 * u242), 1e-15);
    EXPECT_NEAR(cm243.branch, 0.0003 / 0.9971, 1e-16);
    EXPECT_FALSE(cm243.efficiency.has_value());
    // Absolute: no certificate, the efficiency's (0 when not given).
    const BudgetInputs u232 = budgetInputs(m, 3);
    EXPECT_FALSE(u232.certificate.has_value());
    EXPECT_EQ(*u232.efficiency, 0.0);
    // The recovery: the tracer's decay factor and certificate's decay move it alike (-ln 2 - ln 2).
    const BudgetInputs recovery = recoveryBudgetInputs(m, 0);
    EXPECT_NEAR(recovery.halfLife, 2.0 * ln2 * u242, 1e-15);
    EXPECT_EQ(*recovery.certificate, 0.02);
}

TEST(ActivityModel, WithoutDatesTheActivitiesAreAtTheCountsStart)
{
    // No date anywhere: the count's own decay only, with the live time for the real time.
    const FitConfig c = configOf("scale = \"activity\"\n[[nuclide]]\nname = \"Ra-224\"\n");
    const ActivityModel m =
        activityModel(c, namesOf(c), "", &shippedTable(), {"", 313718.4, std::nullopt});
    EXPECT_NEAR(m.nuclides[0].decayFactor, 2.0 * ln2, 1e-14);  // one half-life counted
    EXPECT_EQ(m.activitiesAt, "at the start of the count, whose date is not known, corrected for "
                              "decay during the count (no reference_date)");
    EXPECT_EQ(m.notes[0], "the measured file gives no real time: its live time, 313718.4 s, "
                          "stands for it in the decay during the count");
    // The deck's own nuclide, counts only: no decay data needed, the activity not known.
    const FitConfig own = configOf("");
    const ActivityModel counts = activityModel(own, {""}, "Pu-239", nullptr, {});
    EXPECT_EQ(counts.nuclides[0].name, "Pu-239");
    EXPECT_EQ(counts.nuclides[0].method, ActivityMethod::none);
}

TEST(ActivityModel, WhatCannotBeReportedIsRefused)
{
    const struct {
        std::string config;
        MeasurementTimes times;
        std::string message;
    } cases[] = {
        {"reference_date = \"2024-05-01\"\n" + curium.substr(curium.find("[[nuclide]]")),
         oneHalfLifeLater,
         "key 'reference_date' (2024-05-01) is after the count's start (2024-04-21T17:16:48): "
         "activities are corrected back to a date before the count"},
        {curium,
         {},
         "key 'reference_date' (2023-11-10T20:38:24) needs the count's start, which the measured "
         "file does not give: give key 'count_start'"},
        {curium.substr(curium.find("[[nuclide]]")),
         {},
         "nuclide Cm-242 key 'reference_date' (2023-06-01) needs the date of the count, which the "
         "measured file does not give: give key 'count_start'"},
        {"[[nuclide]]\nname = \"Xx-1\"\n",
         {},
         "nuclide Xx-1 is not in the decay data " + dataFolder +
             "decay-data.tsv: its half-life and alpha branch are needed for its activity"},
    };
    for (const auto& k : cases) {
        const FitConfig c = configOf(k.config);
        try {
            activityModel(c, namesOf(c), "", &shippedTable(), k.times);
            ADD_FAILURE() << k.message;
        } catch (const FitError& e) {
            EXPECT_EQ(std::string(e.what()), k.message);
        }
    }
}

TEST(ActivityModel, TheFilesDateComesFirstAndZonesAreNoted)
{
    const FitConfig c = configOf("reference_date = \"2024-03-01T08:00\"\ncount_start = "
                                 "\"2024-03-02T08:00\"\n[[nuclide]]\nname = \"Po-210\"\n");
    const ActivityModel m = activityModel(c, namesOf(c), "", &shippedTable(),
                                          {"2024-03-04T08:00:00+01:00", 86400.0, 86400.0});
    EXPECT_EQ(m.countStart, "2024-03-04T08:00:00+01:00");
    EXPECT_EQ(m.warnings, std::vector<std::string>{
                              "key 'count_start' (2024-03-02T08:00) is not used: the measured file "
                              "gives the count's start, 2024-03-04T08:00:00+01:00"});
    EXPECT_EQ(m.notes, std::vector<std::string>{
                           "the reference date (2024-03-01T08:00) gives no time zone: it is read "
                           "on the clock of the count's start (2024-03-04T08:00:00+01:00)"});
    // Three days before a count of one day, Po-210 of 138.3763 d.
    EXPECT_NEAR(m.nuclides[0].decayFactor, countDecayFactor(11955712.32, 3 * 86400.0, 86400.0),
                1e-15);
}

}  // namespace
