// amplitudes.h: the linear part of a fit. The expectation of a measured spectrum is a sum of
// templates (one per nuclide, and a flat background) times non-negative amplitudes; for given
// templates the amplitudes that maximise the Poisson likelihood are found directly, so the
// minimiser searches only the values that shape the templates.
#pragma once

#include <vector>

/// A background spectrum measured apart (a blank, the empty chamber), on the fit's channels: its
/// counts, and the sample's live time over its own. Its true counts per channel are not known,
/// only counted: each channel's is a nuisance value, chosen with the amplitudes to maximise the
/// likelihood of both spectra together, so that the background's own Poisson noise enters the
/// deviance and the uncertainties. The deviance then holds both spectra's terms.
struct MeasuredBackground {
    std::vector<double> counts;
    double ratio = 1.0;
};

/// The background's counts per channel (over its own live time) that maximise the likelihood of
/// `n` sample counts with `signal` expected from the templates and `b` counted in the background
/// spectrum, the sample expecting signal + ratio x rate: the positive root of a quadratic.
double backgroundRate(double signal, double n, double b, double ratio);

/// The deviance of `measured` against the expectation `signal` of the templates: Poisson, or
/// with `background` both spectra's with each channel's background rate at its best.
double linearDeviance(const std::vector<double>& measured, const std::vector<double>& signal,
                      const MeasuredBackground* background);
/// The full expectation of each channel: `signal`, plus the background's best rate times the
/// ratio when there is one.
std::vector<double> withBackground(const std::vector<double>& measured,
                                   const std::vector<double>& signal,
                                   const MeasuredBackground* background);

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
                                     const std::vector<std::vector<double>>& columns,
                                     const MeasuredBackground* background = nullptr);

/// Gradient and Hessian of the Poisson deviance 2 sum[mu - n + n ln(n / mu)] in the amplitudes,
/// mu = linearExpectation(columns, amplitudes): 2 sum X_j (1 - n / mu) and 2 sum n X_j X_k / mu^2
/// (an expectation below the deviance's floor counts as the floor). With a measured background,
/// of the deviance with each channel's background rate at its best for the amplitudes: the
/// gradient keeps its form, mu holding the background, and each channel's weight in the Hessian
/// loses what the rate's own curvature takes up.
std::vector<double> devianceGradient(const std::vector<double>& measured,
                                     const std::vector<std::vector<double>>& columns,
                                     const std::vector<double>& amplitudes,
                                     const MeasuredBackground* background = nullptr);
std::vector<std::vector<double>> devianceHessian(const std::vector<double>& measured,
                                                 const std::vector<std::vector<double>>& columns,
                                                 const std::vector<double>& amplitudes,
                                                 const MeasuredBackground* background = nullptr);

/// The inverse of a symmetric matrix by Gauss-Jordan elimination with pivoting; empty when it
/// is singular.
std::vector<std::vector<double>> inverseMatrix(const std::vector<std::vector<double>>& m);
