// lab_results.cpp: what a lab reports of each fitted activity: its uncertainty budget, and the
// decision threshold and detection limit of ISO 11929 from the uncertainty the fit would give
// if the activity's true value were another.
#include <cmath>

#include "fitting/fit_errors.h"
#include "fitting/fit_internals.h"

namespace fitInternals {

namespace {

/// u~(a): the standard uncertainty of nuclide k's activity if its true value were `a`, with the
/// shape values and the other amplitudes where the fit put them. The measured counts are
/// replaced by their expectation mu at a; the covariance of the free amplitudes is the inverse
/// of the Poisson information sum X_i X_j / mu there (half the deviance's Hessian at such
/// counts), as a fit of them would find it; the activity's counting part follows by its
/// derivatives. The Monte Carlo part is held at its size at the fit, and the relative parts
/// (certificate, half-lives, branches, efficiency) scale with a.
class UncertaintyAt {
  public:
    UncertaintyAt(const FitState& state, const Shapes& shapes, const std::vector<double>& free,
                  std::size_t k, double monteCarlo, double relative)
        : state_(state), shapes_(shapes), free_(free), k_(k), monteCarlo_(monteCarlo),
          relative_(relative), columns_(columnsOf(state, shapes)),
          column_(tiesOf(state.config).column[k])
    {
        // The activity is linear in its own column's amplitude (the others held): its slope.
        std::vector<double> c = free;
        c[column_] = 0.0;
        const double at0 = activityOf(c);
        c[column_] = 1.0;
        slope_ = activityOf(c) - at0;
    }

    bool usable() const { return std::isfinite(slope_) && slope_ > 0.0; }

    double operator()(double a) const
    {
        return inQuadrature({counting(a), monteCarlo_, relative_ * std::fabs(a)});
    }

    /// The counting part alone.
    double counting(double a) const
    {
        std::vector<double> c = free_;
        c[column_] = a / slope_;
        const std::vector<double> mu = linearExpectation(columns_, c);
        const std::size_t m = c.size();
        std::vector<std::vector<double>> information(m, std::vector<double>(m, 0.0));
        for (std::size_t ch = 0; ch < mu.size(); ++ch) {
            // A channel expecting nothing would weigh infinitely; the deviance's floor bounds it.
            const double weight = 1.0 / std::max(mu[ch], leastExpectation);
            for (std::size_t i = 0; i < m; ++i)
                for (std::size_t j = 0; j <= i; ++j)
                    information[i][j] += columns_[i][ch] * columns_[j][ch] * weight;
        }
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < i; ++j) information[j][i] = information[i][j];
        const std::vector<std::vector<double>> covariance = inverseMatrix(information);
        if (covariance.empty()) return std::numeric_limits<double>::quiet_NaN();
        // The activity's derivatives in the amplitudes, by central differences of a small
        // relative step (of the largest amplitude for one at 0).
        double largest = 0.0;
        for (const double v : c) largest = std::max(largest, std::fabs(v));
        std::vector<double> gradient(c.size());
        for (std::size_t j = 0; j < c.size(); ++j) {
            const double step = 1e-6 * std::max(std::fabs(c[j]), 1e-6 * largest + 1e-300);
            std::vector<double> up = c, down = c;
            up[j] += step;
            down[j] -= step;
            gradient[j] = (activityOf(up) - activityOf(down)) / (2.0 * step);
        }
        double variance = 0.0;
        for (std::size_t i = 0; i < c.size(); ++i)
            for (std::size_t j = 0; j < c.size(); ++j)
                variance += gradient[i] * covariance[i][j] * gradient[j];
        return std::sqrt(std::max(variance, 0.0));
    }

  private:
    double activityOf(const std::vector<double>& c) const
    {
        return derivedAt(state_, shapes_, c)[shapes_.templates.size() + k_];
    }

    const FitState& state_;
    const Shapes& shapes_;
    const std::vector<double>& free_;
    std::size_t k_;
    double monteCarlo_, relative_;
    std::vector<std::vector<double>> columns_;
    std::size_t column_;
    double slope_ = 0.0;
};

}  // namespace

void labResults(const FitState& state, const Evaluation& e, FitResult& result)
{
    const FitConfig& c = state.config;
    const ActivityModel& model = *state.activities;
    // The coverage intervals hold the probability the coverage factor stands for.
    const double gamma = 2.0 * (1.0 - normalCdf(c.coverageFactor));
    for (std::size_t k = 0; k < result.nuclides.size(); ++k) {
        NuclideResult& r = result.nuclides[k];
        if (!r.activity) continue;
        BudgetInputs in = budgetInputs(model, k);
        in.counting = r.activitySigmaStat.value_or(0.0);
        if (!r.known) in.monteCarlo = r.activitySigmaMc;
        if (r.known) {
            r.budget = uncertaintyBudget(*r.activity, in, c.coverageFactor);
            continue;
        }
        const UncertaintyAt uncertainty(state, e.shapes, e.amplitudes.values, k,
                                        in.monteCarlo.value_or(0.0), relativeUncertainty(in));
        // At 0 the measured counts' curvature is that of a bound, not of a peak of the
        // likelihood: the counting part is what the fit would give if the truth were 0.
        if (r.atZero && uncertainty.usable()) in.counting = uncertainty.counting(0.0);
        r.budget = uncertaintyBudget(*r.activity, in, c.coverageFactor);
        if (!uncertainty.usable()) continue;  // tied to its own tracer: fixed by the tie
        DetectionLimits limits = detectionLimits(uncertainty, c.alpha, c.beta);
        if (!std::isfinite(limits.threshold)) continue;
        r.detected = *r.activity > limits.threshold;
        if (r.detected) r.interval = coverageInterval(*r.activity, r.budget->combined, gamma);
        r.limits = limits;
    }
}

}  // namespace fitInternals

ActivityModel fitActivityModel(const FitState& state, const MeasurementTimes& times)
{
    std::optional<DecayTable> table;
    if (needsDecayData(state.config)) {
        const std::string path = decayDataLocation(state.folder);
        if (path.empty()) {
            throw FitError("the decay data " + std::string(decayTableFileName) +
                           " are neither in the fit's folder nor in the data folder; they are "
                           "needed for activities");
        }
        table = stopsAsFitError("decay data", [&] { return readDecayTable(path); });
    }
    return activityModel(state.config, fitNuclideNames(state.config), state.texts.nuclideName,
                         table ? &*table : nullptr, times);
}
