// An activity's uncertainty budget: its components in Bq and relative, their sum in quadrature,
// the expanded uncertainty, and the parts that do not apply left out.
#include <cmath>
#include <gtest/gtest.h>

#include "fitting/uncertainty_budget.h"

namespace {

TEST(UncertaintyBudget, ComponentsAddInQuadrature)
{
    // 2.0 Bq: counting 0.06 Bq and Monte Carlo 0.08 Bq (3 % and 4 %), a certificate of 1.5 %,
    // half-lives 0.5 %, branches 0 and no efficiency (a tracer's recovery is used).
    BudgetInputs in;
    in.counting = 0.06;
    in.monteCarlo = 0.08;
    in.certificate = 0.015;
    in.halfLife = 0.005;
    const UncertaintyBudget b = uncertaintyBudget(2.0, in, 2.0);
    ASSERT_EQ(b.components.size(), 5u);
    const struct {
        const char* name;
        double sigma, relative;
    } expected[] = {{"counting", 0.06, 0.03},
                    {"monte_carlo", 0.08, 0.04},
                    {"certificate", 0.03, 0.015},
                    {"half_life", 0.01, 0.005},
                    {"branch", 0.0, 0.0}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(b.components[i].name, expected[i].name);
        EXPECT_NEAR(b.components[i].sigma, expected[i].sigma, 1e-15) << expected[i].name;
        EXPECT_NEAR(b.components[i].relative, expected[i].relative, 1e-15) << expected[i].name;
    }
    // 0.06^2 + 0.08^2 + 0.03^2 + 0.01^2 = 0.011: by hand.
    EXPECT_NEAR(b.combined, std::sqrt(0.011), 1e-15);
    EXPECT_NEAR(b.expanded, 2.0 * std::sqrt(0.011), 1e-15);
    EXPECT_EQ(b.coverageFactor, 2.0);
    EXPECT_NEAR(relativeUncertainty(in), std::sqrt(0.015 * 0.015 + 0.005 * 0.005), 1e-16);
}

TEST(UncertaintyBudget, WithoutTracerTheEfficiencyStandsInTheCertificatesPlace)
{
    BudgetInputs in;
    in.counting = 3.0;
    in.efficiency = 0.04;
    in.branch = 0.03;
    const UncertaintyBudget b = uncertaintyBudget(100.0, in, 1.645);
    std::vector<std::string> names;
    for (const BudgetComponent& c : b.components) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"counting", "half_life", "branch", "efficiency"}));
    EXPECT_NEAR(b.combined, 5.0 * std::sqrt(1.0 + 0.36), 1e-13);  // 3, 0, 3, 4
    EXPECT_NEAR(b.expanded, 1.645 * b.combined, 1e-13);
}

TEST(UncertaintyBudget, AnActivityOfZeroKeepsItsCountingUncertainty)
{
    BudgetInputs in;
    in.counting = 0.002;
    in.certificate = 0.01;
    const UncertaintyBudget b = uncertaintyBudget(0.0, in, 2.0);
    EXPECT_EQ(b.combined, 0.002);
    EXPECT_EQ(b.components[0].relative, 0.0);
    EXPECT_EQ(b.components[1].sigma, 0.0);
    // Quadrature keeps parts far apart in size.
    EXPECT_NEAR(inQuadrature({1e-200, 3e-200, 0.0}), std::sqrt(10.0) * 1e-200, 1e-214);
    EXPECT_NEAR(inQuadrature({3e200, 4e200}), 5e200, 1e186);
}

}  // namespace
