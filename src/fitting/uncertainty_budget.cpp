// uncertainty_budget.cpp: the components of an activity's uncertainty and their sum.
#include "fitting/uncertainty_budget.h"

#include <cmath>

// Example: parts {3, 4} give largest 4, sum 0.5625 + 1 = 1.5625, and 4 x 1.25 = 5.
double inQuadrature(const std::vector<double>& parts)
{
    // Scaled by the largest part, so that tiny and huge parts neither vanish nor overflow.
    double largest = 0.0;
    for (const double p : parts) largest = std::max(largest, std::fabs(p));
    // An empty list or all-zero parts give 0, and an infinite part gives infinity without being
    // divided by itself.
    if (largest == 0.0 || !std::isfinite(largest)) return largest;
    double sum = 0.0;
    for (const double p : parts) sum += (p / largest) * (p / largest);
    return largest * std::sqrt(sum);
}

double relativeUncertainty(const BudgetInputs& in)
{
    // An absent certificate or efficiency counts as 0, which is the same as leaving it out.
    // Counting and Monte Carlo are absolute in Bq, so they stay out.
    return inQuadrature(
        {in.certificate.value_or(0.0), in.halfLife, in.branch, in.efficiency.value_or(0.0)});
}

UncertaintyBudget uncertaintyBudget(double activity, const BudgetInputs& in, double coverageFactor)
{
    UncertaintyBudget b;
    b.activity = activity;
    b.coverageFactor = coverageFactor;
    // The absolute value keeps every sigma non-negative for a negative activity.
    const double size = std::fabs(activity);
    auto absolute = [&](const char* name, double sigma) {
        b.components.push_back({name, sigma, size > 0.0 ? sigma / size : 0.0});
    };
    auto relative = [&](const char* name, double part) {
        // Example: a relative part of 0.02 on 500 Bq gives a sigma of 10 Bq.
        b.components.push_back({name, part * size, part});
    };
    absolute("counting", in.counting);
    if (in.monteCarlo) absolute("monte_carlo", *in.monteCarlo);
    if (in.certificate) relative("certificate", *in.certificate);
    relative("half_life", in.halfLife);
    relative("branch", in.branch);
    if (in.efficiency) relative("efficiency", *in.efficiency);
    std::vector<double> sigmas;
    for (const BudgetComponent& c : b.components) sigmas.push_back(c.sigma);
    b.combined = inQuadrature(sigmas);
    b.expanded = coverageFactor * b.combined;
    return b;
}
