// uncertainty_budget.h: an activity's combined standard uncertainty with its components (GUM:
// independent inputs add in quadrature), and the expanded uncertainty.
#pragma once

#include <optional>
#include <string>
#include <vector>

/// One input's part of an activity's uncertainty.
struct BudgetComponent {
    std::string name;       // "counting", "monte_carlo", "certificate", "half_life", "branch",
                            // "efficiency"
    double sigma = 0.0;     // Bq
    double relative = 0.0;  // sigma over the activity (0 for an activity of 0)
};

struct UncertaintyBudget {
    double activity = 0.0;  // Bq
    std::vector<BudgetComponent> components;
    double combined = 0.0;        // Bq: the components in quadrature
    double coverageFactor = 2.0;  // k
    double expanded = 0.0;        // Bq: k x combined
};

/// What an activity's uncertainty is made of. The counting and Monte Carlo parts are standard
/// uncertainties in Bq; the others are relative standard uncertainties of the activity, each
/// already weighed by how the activity depends on its input (a half-life's by the sensitivity
/// of the decay factors to it). Components that do not apply are none and left out.
struct BudgetInputs {
    double counting = 0.0;              // Bq: the fit's covariance
    std::optional<double> monteCarlo;   // Bq: sigma_mc; none without refits
    std::optional<double> certificate;  // the tracer's certificate; none without a tracer
    double halfLife = 0.0;              // every half-life the activity is computed with
    double branch = 0.0;                // every alpha branch it is computed with
    std::optional<double> efficiency;   // the stated geometry; none where a recovery is used
};

/// The budget of `activity` (Bq): the components in the order of BudgetInputs, each relative
/// one times the activity, combined in quadrature, and expanded with `coverageFactor`.
UncertaintyBudget uncertaintyBudget(double activity, const BudgetInputs& inputs,
                                    double coverageFactor);

/// The relative parts of `inputs` together (certificate, half-life, branch, efficiency): the
/// uncertainty that scales with the activity, whatever it is.
double relativeUncertainty(const BudgetInputs& inputs);

/// sqrt(a^2 + b^2 + ...) of independent parts.
double inQuadrature(const std::vector<double>& parts);
