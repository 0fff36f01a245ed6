// covariance.cpp: the covariance of fitted values from the curvature of their deviance, and the
// standard deviations and correlations it gives.
#include "fitting/covariance.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fitting/amplitudes.h"

namespace {

// A correlation of two values that move nearly as one can pass +-1 by a few units of the last
// place of the inverse; more than this is no rounding.
constexpr double correlationRounding = 1e-9;

/// Whether the symmetric matrix `m` is positive definite: every pivot of its Cholesky
/// factorisation m = L L^T is positive.
bool isPositiveDefinite(const std::vector<std::vector<double>>& m)
{
    const std::size_t n = m.size();
    std::vector<std::vector<double>> l(n, std::vector<double>(n, 0.0));
    for (std::size_t j = 0; j < n; ++j) {
        double pivot = m[j][j];
        for (std::size_t k = 0; k < j; ++k) pivot -= l[j][k] * l[j][k];
        if (!(pivot > 0.0) || !std::isfinite(pivot)) return false;
        l[j][j] = std::sqrt(pivot);
        for (std::size_t i = j + 1; i < n; ++i) {
            double v = m[i][j];
            for (std::size_t k = 0; k < j; ++k) v -= l[i][k] * l[j][k];
            l[i][j] = v / l[j][j];
        }
    }
    return true;
}

}  // namespace

CurvatureCovariance covarianceOfCurvature(const std::vector<std::vector<double>>& halfHessian)
{
    const std::vector<std::vector<double>>& H = halfHessian;
    const std::size_t dim = H.size();
    CurvatureCovariance result;
    result.covariance = inverseMatrix(H);
    result.positiveDefinite = !result.covariance.empty() && isPositiveDefinite(H);
    // A value with no upward curvature gets its own diagonal only (and is flagged).
    result.sigma.assign(dim, 0.0);
    result.failed.assign(dim, false);
    result.correlation.assign(dim,
                              std::vector<double>(dim, std::numeric_limits<double>::quiet_NaN()));
    for (std::size_t i = 0; i < dim; ++i) {
        const double variance = result.covariance.empty() ? -1.0 : result.covariance[i][i];
        if (variance > 0.0 && std::isfinite(variance)) {
            result.sigma[i] = std::sqrt(variance);
        } else {
            result.failed[i] = true;
            result.sigma[i] =
                H[i][i] > 0.0 ? std::sqrt(1.0 / H[i][i]) : std::numeric_limits<double>::infinity();
        }
    }
    for (std::size_t i = 0; i < dim; ++i) {
        for (std::size_t j = 0; j < dim; ++j) {
            if (result.covariance.empty() || result.failed[i] || result.failed[j]) continue;
            if (i == j) {
                result.correlation[i][j] = 1.0;
                continue;
            }
            // Without a positive definite curvature there is no covariance to correlate by.
            if (!result.positiveDefinite) continue;
            const double r = result.covariance[i][j] / (result.sigma[i] * result.sigma[j]);
            if (std::fabs(r) <= 1.0 + correlationRounding)
                result.correlation[i][j] = std::clamp(r, -1.0, 1.0);
        }
    }
    return result;
}
