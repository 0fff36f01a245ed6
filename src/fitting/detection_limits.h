// detection_limits.h: the characteristic limits of ISO 11929 for one measurand: the decision
// threshold and the detection limit from the standard uncertainty u~(a) the measurement would
// have if the true value were a, and the best estimate with the limits of its coverage
// interval.
#pragma once

#include <functional>
#include <optional>
#include <string>

/// Phi(x), the standard normal distribution function (its quantiles: normalQuantile).
double normalCdf(double x);

struct DetectionLimits {
    double threshold = 0.0;       // a* = k(1-alpha) u~(0)
    std::optional<double> limit;  // a#, the root of a = a* + k(1-beta) u~(a); none: see `why`
    int iterations = 0;           // evaluations of u~ while solving for a#
    std::string why;              // why there is no detection limit
};

/// a* and a# for the probabilities `alpha` (of a false detection) and `beta` (of missing a true
/// value a#), both in (0, 0.5). a# is found by iteration: a bracket [a*, b], b - a* starting at
/// k(1-beta) u~(a*) and doubled until b > a* + k(1-beta) u~(b), then bisected to a relative
/// 1e-10. When 64 doublings do not close the bracket, u~(a) grows as fast as a / k(1-beta) (a
/// relative uncertainty of 1 / k(1-beta) or more) and no detection limit exists; `why` says so.
/// A u~(a*) of 0 makes a* itself the root.
DetectionLimits detectionLimits(const std::function<double(double)>& uncertaintyAt, double alpha,
                                double beta);

/// The best estimate of a non-negative measurand from its primary result y with standard
/// uncertainty u, and the probabilistically symmetric coverage interval of probability 1 - gamma
/// (ISO 11929-1: the normal distribution of y truncated to the values a true value can take).
struct CoverageInterval {
    double bestEstimate = 0.0;  // y + u exp(-y^2 / 2u^2) / (omega sqrt(2 pi)), omega = Phi(y / u)
    double bestEstimateSigma = 0.0;  // sqrt(u^2 - (best - y) best)
    double lower = 0.0;              // y - u k(p), p = omega (1 - gamma / 2)
    double upper = 0.0;              // y + u k(q), q = 1 - omega gamma / 2
};
CoverageInterval coverageInterval(double y, double u, double gamma);
