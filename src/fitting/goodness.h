// goodness.h: how well a fitted simulation describes a measured spectrum. The Poisson deviance
// of a correct model is not simply "about one per degree of freedom": channels with a few counts
// or less give less, and the simulated template's own noise gives more. Both are computed here
// from the fitted expectation and the template's variance, channel by channel.
#pragma once

#include <vector>

/// Mean and variance of one channel's Poisson deviance 2 [mu - n + n ln(n / mu)] when its
/// counts n are Poisson with mean mu (a sum over n; 1 and 2 for large mu).
struct DevianceMoments {
    double mean = 0.0;
    double variance = 0.0;
};
DevianceMoments poissonDevianceMoments(double mu);

struct GoodnessOfFit {
    double expected = 0.0;  // deviance a correct model gives, on average
    double sd = 0.0;        // and its spread
    double pValue = 0.0;    // chance of a deviance at least this large from a correct model
};

/// The template's own noise in the fitted counts (scaled as they are): the variance of each
/// channel's, that of their sum over the window, and the sum over pairs of channels c != d of
/// cov(c, d)^2 / (mu_c mu_d) (the response spreads one deposit over neighbouring channels).
struct TemplateNoise {
    std::vector<double> variance;
    double window = 0.0;
    double pairs = 0.0;
};

/// The deviance expected at a fit's minimum: `expected` holds the fitted counts per channel,
/// `noise` the template's, and `shapeParameters` the fitted values besides the scale (which is
/// also fitted). `deviance` is the fit's own, for the p-value.
GoodnessOfFit goodnessOfFit(double deviance, const std::vector<double>& expected,
                            const TemplateNoise& noise, int shapeParameters);

/// Regularised upper incomplete gamma function Q(a, x) = Gamma(a, x) / Gamma(a).
double upperIncompleteGamma(double a, double x);
