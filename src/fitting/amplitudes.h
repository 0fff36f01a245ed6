// amplitudes.h: the linear part of a fit. The expectation of a measured spectrum is a sum of
// templates (one per nuclide, and a flat background) times non-negative amplitudes; for given
// templates the amplitudes that maximise the Poisson likelihood are found directly, so the
// minimiser searches only the values that shape the templates.
#pragma once

#include <vector>

/// Expected counts per channel: sum over j of amplitudes[j] x columns[j][c].
std::vector<double> linearExpectation(const std::vector<std::vector<double>>& columns,
                                      const std::vector<double>& amplitudes);

/// The amplitudes at the maximum of the Poisson likelihood, none negative, and the deviance there.
struct ProfiledAmplitudes {
    std::vector<double> values;
    std::vector<bool> atZero;  // held at 0: the data want less of that template than none
    double deviance = 0.0;
    int iterations = 0;
};

/// Projected Newton iterations on the Poisson deviance (convex in the amplitudes), from the same
/// start every time and converged to rounding, so that the profiled deviance is as smooth in
/// the templates as the templates are. A template without counts in the channels keeps 0.
ProfiledAmplitudes profileAmplitudes(const std::vector<double>& measured,
                                     const std::vector<std::vector<double>>& columns);

/// Gradient and Hessian of the Poisson deviance 2 sum[mu - n + n ln(n / mu)] in the amplitudes,
/// mu = linearExpectation(columns, amplitudes): 2 sum X_j (1 - n / mu) and 2 sum n X_j X_k / mu^2
/// (an expectation below the deviance's floor counts as the floor).
std::vector<double> devianceGradient(const std::vector<double>& measured,
                                     const std::vector<std::vector<double>>& columns,
                                     const std::vector<double>& amplitudes);
std::vector<std::vector<double>> devianceHessian(const std::vector<double>& measured,
                                                 const std::vector<std::vector<double>>& columns,
                                                 const std::vector<double>& amplitudes);

/// The inverse of a symmetric matrix by Gauss-Jordan elimination with pivoting; empty when it
/// is singular.
std::vector<std::vector<double>> inverseMatrix(const std::vector<std::vector<double>>& m);
