// amplitudes.cpp: the non-negative amplitudes of templates that best explain Poisson counts.
#include "fitting/amplitudes.h"

#include <algorithm>
#include <cmath>

#include "fitting/fit.h"

namespace {

// Every expectation used in a deviance, gradient or weight goes through this floor at
// leastExpectation, so that n / mu and ln(n / mu) stay finite where the templates give a channel
// nothing.
double floored(double mu) { return std::max(mu, leastExpectation); }

/// One channel at some signal: its full expectation, its weight in the deviance's Hessian (per
/// template squared) and its share of the deviance.
struct Channel {
    double mu = 0.0, weight = 0.0, deviance = 0.0;
};

// With no background the channel is plain Poisson. For example, signal 3 and n 4 give mu 3, weight
// 4/9 and deviance 2(3 - 4 + 4 ln(4/3)) ≈ 0.301. With a background, the channel's rate is first
// set to its best value by backgroundRate, and the background spectrum's own Poisson term at that
// rate is added to the deviance.
Channel channelAt(double signal, double n, const MeasuredBackground* background, std::size_t c)
{
    Channel out;
    if (background == nullptr) {
        out.mu = floored(signal);
        out.weight = n / (out.mu * out.mu);
        // An empty channel has n ln(n / mu) taken as 0, so it adds 2 mu.
        out.deviance = 2.0 * (out.mu - n + (n > 0.0 ? n * std::log(n / out.mu) : 0.0));
        return out;
    }
    const double b = background->counts[c], r = background->ratio;
    const double rate = backgroundRate(signal, n, b, r);
    out.mu = floored(signal + r * rate);
    const double h = n / (out.mu * out.mu);
    // The rate's own curvature (b / rate^2) takes up part of the channel's: a Schur complement.
    const double own = b > 0.0 && rate > 0.0 ? b / (rate * rate) : 0.0;
    // In (signal, rate) the Hessian is h, h r and h r^2 + own, so h - (h r)^2 / (h r^2 + own)
    // reduces to this. Where the background has no counts or the rate is 0, the full h is kept.
    out.weight = own > 0.0 ? h * own / (h * r * r + own) : h;
    out.deviance = 2.0 * (out.mu - n + (n > 0.0 ? n * std::log(n / out.mu) : 0.0)) +
                   2.0 * (rate - b + (b > 0.0 ? b * std::log(b / rate) : 0.0));
    return out;
}

/// Newton step on the free amplitudes: solves H_FF d = -g_F. The observed Hessian vanishes for a
/// template that covers only empty channels; a trace of the expected one keeps the system
/// solvable without moving the solution (which the gradient alone decides).
std::vector<double> newtonStep(const std::vector<std::vector<double>>& hessian,
                               const std::vector<std::vector<double>>& fisher,
                               const std::vector<double>& gradient, const std::vector<bool>& free)
{
    // Only free amplitudes enter the system; fixed ones get a step of 0 in the result.
    std::vector<std::size_t> index;
    for (std::size_t j = 0; j < free.size(); ++j)
        if (free[j]) index.push_back(j);
    std::vector<std::vector<double>> h(index.size(), std::vector<double>(index.size()));
    for (std::size_t a = 0; a < index.size(); ++a) {
        for (std::size_t b = 0; b < index.size(); ++b) h[a][b] = hessian[index[a]][index[b]];
        // The added trace is tiny against the expected curvature. It matters only where the
        // observed Hessian's diagonal is zero.
        h[a][a] += 1e-10 * fisher[index[a]][index[a]];
    }
    const std::vector<std::vector<double>> inverse = inverseMatrix(h);
    std::vector<double> step(free.size(), 0.0);
    for (std::size_t a = 0; a < index.size(); ++a) {
        double s = 0.0;
        for (std::size_t b = 0; b < index.size(); ++b) {
            // If the reduced Hessian is singular, each free amplitude falls back to -g / h_aa on
            // its own, with the diagonal floored at 1e-300.
            s -= (inverse.empty() ? (a == b ? 1.0 / std::max(h[a][a], 1e-300) : 0.0)
                                  : inverse[a][b]) *
                 gradient[index[b]];
        }
        step[index[a]] = s;
    }
    return step;
}

}  // namespace

// Both branches give the same positive root, each written to avoid cancellation: (root - linear) /
// 2a when linear <= 0, and the rationalised 2 b s / (root + linear) when linear > 0. For example,
// ratio 1, signal 2, n 5, b 3 give a 2, linear -4, root 8 and rate 3. The sample then expects 2 +
// 3 = 5 and the background 3, exactly what each counted.
double backgroundRate(double signal, double n, double b, double ratio)
{
    // d/dbeta of [s + r beta - n ln(s + r beta) + beta - b ln beta] = 0, times beta (s + r beta):
    // r (r + 1) beta^2 + [(r + 1) s - r (n + b)] beta - b s = 0.
    const double a = ratio * (ratio + 1.0);
    const double linear = (ratio + 1.0) * signal - ratio * (n + b);
    const double root = std::sqrt(linear * linear + 4.0 * a * b * signal);
    if (linear <= 0.0) return (root - linear) / (2.0 * a);
    return root + linear > 0.0 ? 2.0 * b * signal / (root + linear) : 0.0;
}

double linearDeviance(const std::vector<double>& measured, const std::vector<double>& signal,
                      const MeasuredBackground* background)
{
    // Without a background this defers to poissonDeviance. With one, each channel's rate is
    // profiled through channelAt.
    if (background == nullptr) return poissonDeviance(measured, signal);
    double sum = 0.0;
    for (std::size_t c = 0; c < measured.size(); ++c)
        sum += channelAt(signal[c], measured[c], background, c).deviance;
    return sum;
}

std::vector<double> withBackground(const std::vector<double>& measured,
                                   const std::vector<double>& signal,
                                   const MeasuredBackground* background)
{
    if (background == nullptr) return signal;
    std::vector<double> mu(signal.size());
    for (std::size_t c = 0; c < signal.size(); ++c)
        mu[c] = signal[c] + background->ratio * backgroundRate(signal[c], measured[c],
                                                               background->counts[c],
                                                               background->ratio);
    return mu;
}

std::vector<double> linearExpectation(const std::vector<std::vector<double>>& columns,
                                      const std::vector<double>& amplitudes)
{
    // The channel count is taken from the first template, and an empty set of templates gives an
    // empty expectation. `amplitudes` must have an entry per template. Zero amplitudes are
    // skipped, which changes no sum.
    std::vector<double> mu(columns.empty() ? 0 : columns[0].size(), 0.0);
    for (std::size_t j = 0; j < columns.size(); ++j) {
        if (amplitudes[j] == 0.0) continue;
        for (std::size_t c = 0; c < mu.size(); ++c) mu[c] += amplitudes[j] * columns[j][c];
    }
    return mu;
}

std::vector<double> devianceGradient(const std::vector<double>& measured,
                                     const std::vector<std::vector<double>>& columns,
                                     const std::vector<double>& amplitudes,
                                     const MeasuredBackground* background)
{
    const std::vector<double> mu =
        withBackground(measured, linearExpectation(columns, amplitudes), background);
    std::vector<double> g(columns.size(), 0.0);
    for (std::size_t j = 0; j < columns.size(); ++j) {
        double s = 0.0;
        for (std::size_t c = 0; c < mu.size(); ++c)
            s += columns[j][c] * (1.0 - measured[c] / floored(mu[c]));
        g[j] = 2.0 * s;
    }
    return g;
}

std::vector<std::vector<double>> devianceHessian(const std::vector<double>& measured,
                                                 const std::vector<std::vector<double>>& columns,
                                                 const std::vector<double>& amplitudes,
                                                 const MeasuredBackground* background)
{
    const std::vector<double> signal = linearExpectation(columns, amplitudes);
    std::vector<double> weight(signal.size());
    for (std::size_t c = 0; c < signal.size(); ++c)
        weight[c] = channelAt(signal[c], measured[c], background, c).weight;
    const std::size_t n = columns.size();
    std::vector<std::vector<double>> h(n, std::vector<double>(n, 0.0));
    for (std::size_t j = 0; j < n; ++j) {
        // The Hessian is symmetric, so only k <= j is summed and then mirrored.
        for (std::size_t k = 0; k <= j; ++k) {
            double s = 0.0;
            for (std::size_t c = 0; c < signal.size(); ++c)
                s += weight[c] * columns[j][c] * columns[k][c];
            h[j][k] = h[k][j] = 2.0 * s;
        }
    }
    return h;
}

ProfiledAmplitudes profileAmplitudes(const std::vector<double>& measured,
                                     const std::vector<std::vector<double>>& columns,
                                     const MeasuredBackground* background)
{
    const std::size_t n = columns.size();
    ProfiledAmplitudes result;
    result.values.assign(n, 0.0);
    result.atZero.assign(n, false);
    double total = 0.0;
    for (double m : measured) total += m;
    // Start: the measured counts shared evenly between the templates that have counts.
    std::vector<double> sums(n, 0.0);
    std::size_t usable = 0;
    for (std::size_t j = 0; j < n; ++j) {
        for (double x : columns[j]) sums[j] += x;
        if (sums[j] > 0.0) ++usable;
    }
    std::vector<double>& a = result.values;
    for (std::size_t j = 0; j < n; ++j)
        a[j] = sums[j] > 0.0 ? total / (static_cast<double>(usable) * sums[j]) : 0.0;
    double f = linearDeviance(measured, linearExpectation(columns, a), background);
    // At most 200 iterations are run. `iterations` holds the index of the last one begun.
    for (int iteration = 0; iteration < 200; ++iteration) {
        result.iterations = iteration;
        const std::vector<double> g = devianceGradient(measured, columns, a, background);
        const std::vector<std::vector<double>> h =
            devianceHessian(measured, columns, a, background);
        const std::vector<double> mu =
            withBackground(measured, linearExpectation(columns, a), background);
        // Only the diagonal of the expected information is built: it serves newtonStep as the
        // regularising trace.
        std::vector<std::vector<double>> fisher(n, std::vector<double>(n, 0.0));
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t c = 0; c < mu.size(); ++c)
                fisher[j][j] += 2.0 * columns[j][c] * columns[j][c] / floored(mu[c]);
        // Amplitudes at 0 that the gradient pushes below it stay there.
        std::vector<bool> free(n, false);
        for (std::size_t j = 0; j < n; ++j)
            free[j] = sums[j] > 0.0 && !(a[j] == 0.0 && g[j] >= 0.0);
        const std::vector<double> d = newtonStep(h, fisher, g, free);
        double decrement = 0.0;
        // -g·d is the Newton decrement. The negated comparison also stops the loop when the
        // decrement is NaN.
        for (std::size_t j = 0; j < n; ++j) decrement -= g[j] * d[j];
        if (!(decrement > 1e-20 * (1.0 + std::fabs(f)))) break;
        // Backtracking along the projected path until the deviance falls enough. Close to the
        // optimum the fall is below the rounding of the deviance itself, and the Newton step
        // (exact for the quadratic the deviance is there) is taken as it is.
        const bool local = decrement < 1e-8 * (1.0 + std::fabs(f));
        bool moved = false;
        // The step is halved down to about 1e-12, around 40 tries. Each try clips negative
        // amplitudes to 0, and the predicted fall uses the clipped move, not t d.
        for (double t = 1.0; t > 1e-12; t *= 0.5) {
            std::vector<double> next(n);
            double predicted = 0.0;
            for (std::size_t j = 0; j < n; ++j) {
                next[j] = std::max(0.0, a[j] + t * d[j]);
                predicted += g[j] * (next[j] - a[j]);
            }
            const double fNext =
                linearDeviance(measured, linearExpectation(columns, next), background);
            // This is an Armijo test with 1e-4. In the local regime the full step is accepted even
            // if rounding made the deviance rise.
            if (fNext <= f + 1e-4 * predicted || (local && t == 1.0)) {
                // If clipping left every amplitude where it was, nothing moved and the iteration
                // stops. It also stops when no t passes the test.
                moved = next != a;
                a = next;
                f = fNext;
                break;
            }
        }
        if (!moved) break;
    }
    // Only amplitudes exactly at 0 are marked held.
    for (std::size_t j = 0; j < n; ++j) result.atZero[j] = a[j] == 0.0;
    result.deviance = f;
    return result;
}

std::vector<std::vector<double>> inverseMatrix(const std::vector<std::vector<double>>& m)
{
    const std::size_t dim = m.size();
    // The augmented matrix is [m | I]. Once the left half is reduced to I, the right half is the
    // inverse.
    std::vector<std::vector<double>> a(dim, std::vector<double>(2 * dim, 0.0));
    for (std::size_t i = 0; i < dim; ++i) {
        for (std::size_t j = 0; j < dim; ++j) a[i][j] = m[i][j];
        a[i][dim + i] = 1.0;
    }
    for (std::size_t col = 0; col < dim; ++col) {
        std::size_t pivot = col;
        // Partial pivoting takes the row with the largest magnitude in this column. The check
        // below also returns empty for a NaN pivot.
        for (std::size_t r = col + 1; r < dim; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        if (!(std::fabs(a[pivot][col]) > 1e-300)) return {};
        std::swap(a[pivot], a[col]);
        const double p = a[col][col];
        for (double& v : a[col]) v /= p;
        for (std::size_t r = 0; r < dim; ++r) {
            if (r == col) continue;
            const double f = a[r][col];
            for (std::size_t k = 0; k < 2 * dim; ++k) a[r][k] -= f * a[col][k];
        }
    }
    std::vector<std::vector<double>> result(dim, std::vector<double>(dim));
    for (std::size_t i = 0; i < dim; ++i)
        for (std::size_t j = 0; j < dim; ++j) result[i][j] = a[i][dim + j];
    return result;
}
