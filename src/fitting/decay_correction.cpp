// decay_correction.cpp: decay factors of a count and their sensitivity to the half-life.
#include "fitting/decay_correction.h"

#include <cmath>
#include <numbers>

namespace {

/// x / (1 - exp(-x)), the count's own decay factor for x = lambda t: 1 at x = 0, and exact to
/// rounding for the tiny x of long-lived nuclides (expm1 keeps the difference).
double countFactor(double x)
{
    if (x == 0.0) return 1.0;
    return x / -std::expm1(-x);
}

/// 1 - x / (exp(x) - 1); x / 2 - x^2 / 12 where the difference would lose its digits.
double countSensitivity(double x)
{
    if (std::fabs(x) < 1e-6) return x / 2.0 - x * x / 12.0;
    return 1.0 - x / std::expm1(x);
}

}  // namespace

double decayConstant(double halfLife) { return std::numbers::ln2 / halfLife; }

double countDecayFactor(double halfLife, double elapsed, double realTime)
{
    const double lambda = decayConstant(halfLife);
    return std::exp(lambda * elapsed) * countFactor(lambda * realTime);
}

double countDecayHalfLifeSensitivity(double halfLife, double elapsed, double realTime)
{
    // ln F = lambda e + ln x - ln(1 - exp(-x)), x = lambda t, and d lambda / d ln T = -lambda:
    // d ln F / d ln T = -(lambda e + 1 - x / (exp(x) - 1)).
    const double lambda = decayConstant(halfLife);
    return -(lambda * elapsed + countSensitivity(lambda * realTime));
}

double decayedFraction(double halfLife, double elapsed)
{
    return std::exp(-decayConstant(halfLife) * elapsed);
}

double decayedFractionHalfLifeSensitivity(double halfLife, double elapsed)
{
    return decayConstant(halfLife) * elapsed;
}
