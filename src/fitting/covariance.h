// covariance.h: the covariance of fitted values from the curvature of their deviance, and the
// standard deviations and correlations it gives.
#pragma once

#include <vector>

/// What the curvature says of the fitted values: the deviance is -2 ln L, so their covariance is
/// the inverse of half its Hessian, when that is positive definite.
struct CurvatureCovariance {
    std::vector<double> sigma;  // one per value
    // The value's variance was not positive: its sigma comes from its own diagonal of the
    // curvature alone (infinite where that is not positive either).
    std::vector<bool> failed;
    std::vector<std::vector<double>> covariance;   // the inverse; empty when singular
    std::vector<std::vector<double>> correlation;  // NaN where undetermined
    // The curvature is positive definite: only then is the inverse a covariance, and only then
    // are there correlations between different values (else they are NaN: the inverse of an
    // indefinite matrix gives ratios of any size).
    bool positiveDefinite = false;
};

/// Standard deviations and correlations from `halfHessian`, half the Hessian of the deviance.
/// A correlation is never outside [-1, 1]: rounding beyond it by less than 1e-9 is taken back,
/// a larger excursion makes it NaN.
CurvatureCovariance covarianceOfCurvature(const std::vector<std::vector<double>>& halfHessian);
