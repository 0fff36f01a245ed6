// The report's keys of a fit's configuration: the sample, the dates (ISO 8601 texts and TOML's
// own dates), the tracers' certificates, several tracers, recovery_from, the coverage factor and
// ISO 11929's probabilities; a configuration of activities alone; and what is refused.
#include <gtest/gtest.h>

#include "fitting/fit_config.h"

namespace {

// The shared start of every configuration here. Each case appends its keys after it, so they land
// in TOML's top-level table, before any [[nuclide]] array table opens.
const std::string head = R"(deck = "deck"
measured = "m.chn"
window_keV = [4800.0, 5600.0]
)";

// Reads one configuration that sets every lab key and has no [[parameter]], then reads the
// defaults from `head` alone.
TEST(LabConfig, ReadsWhatALabReportsWithoutAnyParameter)
{
    // reference_date is TOML's own offset date-time, while count_start is a quoted text with no
    // zone. Pu-242 is a tracer with a certificate sigma and its own date. Am-243 is a tracer
    // without a sigma, Pu-239 has neither, and Cm-244 borrows Am-243's recovery.
    const FitConfig c = parseFitConfig(head + R"(sample = "Filter 7"
reference_date = 2024-03-01T08:00:00+01:00
count_start = "2024-03-11 09:30"
coverage_factor = 1.96
alpha = 0.01
beta = 0.1
efficiency_rel_sigma = 0.03
[[nuclide]]
name = "Pu-242"
activity_Bq = 0.05
activity_sigma_Bq = 0.0005
reference_date = 2023-09-01
[[nuclide]]
name = "Am-243"
activity_Bq = 0.04
[[nuclide]]
name = "Pu-239"
[[nuclide]]
name = "Cm-244"
recovery_from = "Am-243"
)",
                                       "fit.toml");
    EXPECT_TRUE(c.parameters.empty());  // activities and background alone
    EXPECT_EQ(c.sample, "Filter 7");
    ASSERT_TRUE(c.referenceDate && c.countStart);
    EXPECT_EQ(c.referenceDate->text, "2024-03-01T08:00:00+01:00");
    // The "+01:00" zone is kept as an offset of 60 minutes.
    EXPECT_EQ(*c.referenceDate->offsetMinutes, 60);
    EXPECT_EQ(c.countStart->text, "2024-03-11 09:30");
    // From 2024-03-01 08:00 to 2024-03-11 09:30 is 10 days and 90 minutes, or 864000 + 5400 s. The
    // count start, which has no zone, is read at the reference's offset.
    EXPECT_EQ(secondsBetween(*c.referenceDate, *c.countStart), 10 * 86400.0 + 5400.0);
    EXPECT_EQ(c.coverageFactor, 1.96);
    EXPECT_EQ(c.alpha, 0.01);
    EXPECT_EQ(c.beta, 0.1);
    EXPECT_EQ(*c.efficiencyRelSigma, 0.03);
    // Nuclides keep the file's order: Pu-242, Am-243, Pu-239, Cm-244.
    ASSERT_EQ(c.nuclides.size(), 4u);
    EXPECT_EQ(*c.nuclides[0].activitySigma, 0.0005);
    // A nuclide's own date is a TOML local date, kept as its text.
    EXPECT_EQ(c.nuclides[0].referenceDate->text, "2023-09-01");
    EXPECT_FALSE(c.nuclides[1].activitySigma.has_value());
    EXPECT_EQ(c.nuclides[3].recoveryFrom, "Am-243");
    // The defaults.
    const FitConfig d = parseFitConfig(head, "fit.toml");
    // The defaults are k = 2 and alpha = beta = 0.05.
    EXPECT_EQ(d.coverageFactor, 2.0);
    EXPECT_EQ(d.alpha, 0.05);
    EXPECT_EQ(d.beta, 0.05);
    EXPECT_FALSE(d.efficiencyRelSigma.has_value());
    EXPECT_FALSE(d.referenceDate.has_value());
}

// Each text must be refused with exactly its message, which starts with the name given as the
// second argument.
TEST(LabConfig, BadKeysAreNamed)
{
    // The bounds are strict: coverage_factor 0, alpha 0.5 and a sigma equal to its activity are
    // all refused. A quoted but impossible date is echoed, while a number in place of a date is
    // not. Nuclides count from 1. recovery_from must name a nuclide with activity_Bq, even one
    // listed later, and of another element.
    const std::pair<std::string, std::string> cases[] = {
        {head + "reference_date = \"2024-02-30\"\n",
         "fit.toml: key 'reference_date' must be an ISO 8601 date, or date and time: "
         "\"2024-03-01\", \"2024-03-01T08:30:00\", with a zone if need be (\"...Z\", "
         "\"...+01:00\"), not \"2024-02-30\""},
        {head + "count_start = 20240301\n",
         "fit.toml: key 'count_start' must be an ISO 8601 date, or date and time: "
         "\"2024-03-01\", \"2024-03-01T08:30:00\", with a zone if need be (\"...Z\", "
         "\"...+01:00\")"},
        {head + "coverage_factor = 0\n",
         "fit.toml: key 'coverage_factor' must be above 0 and below 10"},
        {head + "alpha = 0.5\n", "fit.toml: key 'alpha' must be above 0 and below 0.5"},
        {head + "efficiency_rel_sigma = -0.1\n",
         "fit.toml: key 'efficiency_rel_sigma' must be at least 0 and below 1 (a relative "
         "standard uncertainty)"},
        {head + "[[nuclide]]\nname = \"Pu-239\"\nactivity_sigma_Bq = 0.1\n",
         "fit.toml: nuclide 1 (Pu-239): 'activity_sigma_Bq' and 'reference_date' belong to a "
         "tracer's certificate, with 'activity_Bq'"},
        {head + "[[nuclide]]\nname = \"Pu-242\"\nactivity_Bq = 0.1\nactivity_sigma_Bq = 0.1\n",
         "fit.toml: nuclide 1 (Pu-242) key 'activity_sigma_Bq' must be below its activity_Bq"},
        {head + "[[nuclide]]\nname = \"Am-241\"\nrecovery_from = \"Pu-239\"\n[[nuclide]]\n"
                "name = \"Pu-239\"\n",
         "fit.toml: nuclide 1 (Am-241) key 'recovery_from': \"Pu-239\" is not a tracer of the fit "
         "(a nuclide with activity_Bq)"},
        {head + "[[nuclide]]\nname = \"Pu-242\"\nactivity_Bq = 0.1\n[[nuclide]]\nname = "
                "\"Pu-239\"\nrecovery_from = \"Pu-242\"\n",
         "fit.toml: nuclide 2 (Pu-239) key 'recovery_from': Pu-239 is traced by Pu-242 of its own "
         "element"},
        {head + "[[nuclide]]\nname = \"Pu-239\"\n[[nuclide]]\nname = \"Pu-242\"\nactivity_Bq = "
                "0.1\nratio_to = \"Pu-239\"\nratio = 2.0\n",
         "fit.toml: nuclide 2 (Pu-242): a tracer's activity is given; it cannot be tied as well"},
    };
    // A parse that succeeds is a failure. Only FitError is caught here; gtest fails the test on
    // any other exception.
    for (const auto& [text, message] : cases) {
        try {
            parseFitConfig(text, "fit.toml");
            ADD_FAILURE() << "accepted: " << text;
        } catch (const FitError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

}  // namespace
