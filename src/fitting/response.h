// response.h: the detector's response as a deterministic operation on a histogram of the
// energies that reach the sensitive volume: the expectation of the per-hit sampling (a tail of
// three exponentials with their weights, then the Gaussian resolution), so that a fit of the
// response parameters needs no new transport and no random numbers.
#pragma once

#include <complex>
#include <string>
#include <vector>

/// The response parameters as the detector file gives them: FWHM (keV), the three tail lengths
/// (keV: the file's lambda1..3, mean distances below the deposit), the fraction of hits with a
/// tail and the weights of the first and the slowest slope against the middle one.
struct ResponseParameters {
    double fwhm = 0.0;
    double tail1 = 1.0, tail2 = 1.0, tail3 = 1.0;
    double totalFraction = 0.0;
    double slowFraction = 0.0;
    double slowestFraction = 0.0;
};

/// Sets the response value the detector file calls `name` (detFwhm, lambda1, ...); any other
/// name leaves the response as it is.
void applyResponseValue(ResponseParameters& r, const std::string& name, double value);

/// Probability that the measured energy lies at most `shift` keV above the deposited one.
double responseCdf(const ResponseParameters& response, double shift);

/// The histogram of deposits (bins of `binWidth` keV from 0) as the expected measured
/// histogram on the same bins, for bins from `firstBin` to `endBin` - 1 (only those are needed
/// for a fit window; deposits below `firstBin` - 12 sigma cannot reach them and are left out).
std::vector<double> applyResponse(const std::vector<double>& deposits, double binWidth,
                                  const ResponseParameters& response, std::size_t firstBin,
                                  std::size_t endBin);

/// In-place radix-2 FFT of a power-of-two length; `inverse` without the 1/n factor.
void fourierTransform(std::vector<std::complex<double>>& data, bool inverse);

/// Counts of the histogram `fine` (bins of `binWidth` keV, bin 0 at `fineStart` keV) between
/// `low` and `high` keV, a bin's counts spread evenly over its width.
double countsBetween(const std::vector<double>& fine, double fineStart, double binWidth, double low,
                     double high);

/// How the noise of a histogram of deposits passes through the response into measured
/// channels: with bin j's count of variance `variances[j]`, the variance of each channel's
/// expected counts (channel c spans `low[c]` to `high[c]` keV, contiguous) and of their sum
/// over the whole window; each is the sum over j of P(j reaches it)^2 times variances[j]. The
/// response couples neighbouring channels: with `pairWeights` (one per channel) the sum over
/// pairs c != d of cov(c, d)^2 pairWeights[c] pairWeights[d] too.
struct ResponseVariances {
    std::vector<double> channels;
    double window = 0.0;
    double pairs = 0.0;
};
ResponseVariances responseVariances(const std::vector<double>& variances, double binWidth,
                                    const ResponseParameters& response,
                                    const std::vector<double>& low, const std::vector<double>& high,
                                    const std::vector<double>& pairWeights = {});
