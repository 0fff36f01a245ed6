// goodness.cpp: the deviance a correct model gives, and how unusual the fitted one is.
#include "fitting/goodness.h"

#include <algorithm>
#include <cmath>
#include <limits>

DevianceMoments poissonDevianceMoments(double mu)
{
    if (!(mu > 0.0)) return {};
    if (mu > 1e6) {
        // Large counts: the deviance is a chi-square of one degree of freedom, with the first
        // correction in 1/mu (the sum below gives these to better than 1e-9 at mu = 1e5).
        return {1.0 + 1.0 / (6.0 * mu), 2.0 + 2.0 / (3.0 * mu)};
    }
    const double reach = 14.0 * std::sqrt(mu) + 10.0;
    const long long first = static_cast<long long>(std::max(0.0, std::floor(mu - reach)));
    const long long last = static_cast<long long>(std::ceil(mu + reach));
    const double logMu = std::log(mu);
    double weight = 0.0, sum = 0.0, sumSquares = 0.0;
    for (long long k = first; k <= last; ++k) {
        const double n = static_cast<double>(k);
        const double p = std::exp(n * logMu - mu - std::lgamma(n + 1.0));
        // n ln(n / mu) written with log1p, which keeps it accurate where n is close to mu.
        const double d = k == 0 ? 2.0 * mu : 2.0 * (mu - n + n * std::log1p((n - mu) / mu));
        weight += p;
        sum += p * d;
        sumSquares += p * d * d;
    }
    const double mean = sum / weight;
    return {mean, std::max(0.0, sumSquares / weight - mean * mean)};
}

double upperIncompleteGamma(double a, double x)
{
    if (!(a > 0.0) || !(x >= 0.0)) return std::numeric_limits<double>::quiet_NaN();
    if (x == 0.0) return 1.0;
    const double logPrefactor = a * std::log(x) - x - std::lgamma(a);
    if (x < a + 1.0) {
        // The series of the lower function P(a, x), then Q = 1 - P.
        double term = 1.0 / a, sum = term;
        for (int n = 1; n < 100000; ++n) {
            term *= x / (a + n);
            sum += term;
            if (std::fabs(term) < std::fabs(sum) * 1e-16) break;
        }
        return std::clamp(1.0 - sum * std::exp(logPrefactor), 0.0, 1.0);
    }
    // The continued fraction of Q (modified Lentz).
    const double tiny = 1e-300;
    double b = x + 1.0 - a, c = 1.0 / tiny, d = 1.0 / b, h = d;
    for (int n = 1; n < 100000; ++n) {
        const double an = -n * (n - a);
        b += 2.0;
        d = an * d + b;
        if (std::fabs(d) < tiny) d = tiny;
        c = b + an / c;
        if (std::fabs(c) < tiny) c = tiny;
        d = 1.0 / d;
        const double step = d * c;
        h *= step;
        if (std::fabs(step - 1.0) < 1e-16) break;
    }
    return std::clamp(std::exp(logPrefactor) * h, 0.0, 1.0);
}

GoodnessOfFit goodnessOfFit(double deviance, const std::vector<double>& expected,
                            const TemplateNoise& templateNoise, int shapeParameters)
{
    const std::vector<double>& templateVariance = templateNoise.variance;
    // Each channel: its Poisson moments, and the template's noise, which adds its variance over
    // the expectation to the mean (to second order) and scales the spread by as much.
    double mean = 0.0, variance = 0.0, total = 0.0, noise = 0.0;
    for (std::size_t c = 0; c < expected.size(); ++c) {
        const double mu = expected[c];
        if (!(mu > 0.0)) continue;
        const double v = c < templateVariance.size() ? templateVariance[c] : 0.0;
        const double ratio = v / mu;
        const DevianceMoments m = poissonDevianceMoments(mu);
        mean += m.mean + ratio;
        variance += m.variance * (1.0 + ratio) * (1.0 + ratio);
        total += mu;
        noise += v;
    }
    // The fitted values take up part of it: the scale takes the noise of the window's total
    // (measured and simulated), each shape parameter about one channel's worth.
    // Channels that share deposits vary together, which widens the spread.
    variance += 2.0 * templateNoise.pairs;
    const double scaleShare = 1.0 + (total > 0.0 ? templateNoise.window / total : 0.0);
    const double shapeShare = 1.0 + (total > 0.0 ? noise / total : 0.0);
    const double p = static_cast<double>(std::max(shapeParameters, 0));
    mean -= scaleShare + p * shapeShare;
    variance -= 2.0 * (scaleShare * scaleShare + p * shapeShare * shapeShare);
    GoodnessOfFit g;
    g.expected = std::max(mean, 0.0);
    g.sd = std::sqrt(std::max(variance, 0.0));
    // A gamma distribution with this mean and spread (a scaled chi-square) for the p-value.
    if (g.expected > 0.0 && g.sd > 0.0) {
        const double scale = g.sd * g.sd / g.expected;
        g.pValue = upperIncompleteGamma(g.expected / scale, std::max(deviance, 0.0) / scale);
    } else {
        g.pValue = deviance > g.expected ? 0.0 : 1.0;
    }
    return g;
}
