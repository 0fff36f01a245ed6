// detection_limits.cpp: decision threshold, detection limit and coverage interval (ISO 11929).
#include "fitting/detection_limits.h"

#include <cmath>
#include <limits>
#include <numbers>

#include "transport/source.h"

// Phi(x) = erfc(-x / sqrt 2) / 2, which keeps its digits far into the lower tail, where 1 - Phi
// would round to 0.
double normalCdf(double x) { return 0.5 * std::erfc(-x / std::numbers::sqrt2); }

DetectionLimits detectionLimits(const std::function<double(double)>& uncertaintyAt, double alpha,
                                double beta)
{
    DetectionLimits d;
    // The one-sided normal quantiles: alpha = 0.05 gives k about 1.645.
    const double kAlpha = normalQuantile(1.0 - alpha);
    const double kBeta = normalQuantile(1.0 - beta);
    d.threshold = kAlpha * uncertaintyAt(0.0);
    // Counts the call to u~(0) just made, besides those excess makes.
    ++d.iterations;
    // f(a) = a - a* - k u~(a): below 0 at a*, above 0 beyond the detection limit.
    auto excess = [&](double a) {
        ++d.iterations;
        return a - d.threshold - kBeta * uncertaintyAt(a);
    };
    double low = d.threshold;
    const double lowExcess = excess(low);
    // The negated test also catches NaN. A finite non-negative excess at a* means a* already
    // satisfies the equation.
    if (!(lowExcess < 0.0)) {
        if (std::isfinite(lowExcess))
            d.limit = low;  // u~(a*) = 0: nothing to add
        else
            d.why = "the uncertainty at the decision threshold is not finite";
        return d;
    }
    // The first bracket: the detection limit of an uncertainty that stays at u~(a*); then its
    // distance from a* doubled until the bracket closes.
    double distance = kBeta * uncertaintyAt(low);
    ++d.iterations;
    // A NaN or non-positive first step falls back to a* itself, or to 1 when a* is not positive.
    if (!(distance > 0.0)) distance = low > 0.0 ? low : 1.0;
    double high = low + distance;
    bool closed = false;
    for (int doubling = 0; doubling <= 64; ++doubling) {
        const double f = excess(high);
        if (!std::isfinite(f)) break;
        if (f >= 0.0) {
            closed = true;
            break;
        }
        low = high;
        distance *= 2.0;
        // The step is measured from a*, so the brackets run [a*+d, a*+2d], [a*+2d, a*+4d] and so
        // on, with f(low) < 0 throughout.
        high = d.threshold + distance;
    }
    if (!closed) {
        d.why = "no detection limit: the uncertainty grows as fast as the activity over k(1-beta) "
                "(a relative uncertainty of 1/k(1-beta) or more)";
        return d;
    }
    while (high - low > 1e-10 * high) {
        const double middle = 0.5 * (low + high);
        // Stops once the midpoint no longer falls strictly between low and high, where the
        // relative width test cannot be met.
        if (middle <= low || middle >= high) break;
        (excess(middle) >= 0.0 ? high : low) = middle;
    }
    d.limit = 0.5 * (low + high);
    return d;
}

CoverageInterval coverageInterval(double y, double u, double gamma)
{
    CoverageInterval c;
    // A non-positive or NaN u gives y clipped at 0, with an interval of no width.
    if (!(u > 0.0)) {
        c.bestEstimate = c.lower = c.upper = std::max(y, 0.0);
        return c;
    }
    const double omega = normalCdf(y / u);
    // With y = 0, omega is 0.5 and the best estimate is u / (0.5 sqrt(2 pi)), about 0.798 u.
    c.bestEstimate =
        y + u * std::exp(-0.5 * (y / u) * (y / u)) / (omega * std::sqrt(2.0 * std::numbers::pi));
    // The max keeps rounding from making the variance negative.
    c.bestEstimateSigma = std::sqrt(std::max(u * u - (c.bestEstimate - y) * c.bestEstimate, 0.0));
    c.lower = y - u * normalQuantile(omega * (1.0 - gamma / 2.0));
    c.upper = y + u * normalQuantile(1.0 - omega * gamma / 2.0);
    return c;
}
