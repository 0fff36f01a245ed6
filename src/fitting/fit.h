// fit.h: fitting the simulation to a measured spectrum. The simulation runs in-process with
// common random numbers (the same seed and chunks at every evaluation), its deposits go
// through the computed detector response, and the Poisson deviance over the window measures
// the match.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/records.h"
#include "fitting/fit_config.h"
#include "fitting/response.h"

/// The deck and detector file a fit starts from, with the places of their values.
struct FitTexts {
    std::string deck;
    std::vector<RecordPlace> deckPlaces;
    std::string detectorFileName;  // as the deck names it (record M44)
    std::string detector;
    std::vector<RecordPlace> detectorPlaces;
    std::string libraryFileName;   // record M3
};

/// Reads `deckText` once to find where each record's values stand (and the detector file's).
FitTexts traceTexts(const std::string& deckText);

/// `text` with the value at `place` replaced by `value`.
std::string replaceValue(const std::string& text, const FieldPlace& place, const std::string& value);
/// The place of a parameter's value in the deck or detector file; a FitError when the deck does
/// not read that record or field, or when it is not a number of its own.
const FieldPlace& parameterPlace(const FitTexts& texts, const FitParameter& parameter);
/// The deck and detector file with the given values (one per parameter) and `decays` in M28.
std::string deckWith(const FitTexts& texts, const std::vector<FitParameter>& parameters,
                     const std::vector<double>& values, int decays);
std::string detectorWith(const FitTexts& texts, const std::vector<FitParameter>& parameters,
                         const std::vector<double>& values);
/// A number as a deck value: the shortest form that reads back as the same float.
std::string deckNumber(double value);

/// What one transport gives a fit: the histogram of deposits, the decays it followed, and the
/// response parameters of the detector file as read.
struct Deposits {
    std::vector<double> counts;
    double binWidth = 0.1;  // keV
    double decays = 0.0;
    ResponseParameters response;
};

/// Runs the transport of `deckText` (its energy loss from range tables when asked) (with the detector values of `detectorValues` set, names as
/// in the detector file) in-process: no files, no console lines, the response left out.
Deposits simulateDeposits(const std::string& deckText, const std::map<std::string, double>& detectorValues,
                          std::uint32_t seed, int threads, double binWidth, bool rangeTables = false);

/// The channels of the measured spectrum inside the window: their energy edges and counts.
struct MeasuredWindow {
    std::vector<double> low, high, counts;
    std::size_t firstChannel = 0;
    double total = 0.0;
    std::optional<double> liveTime;  // s
};

/// The window of a measured spectrum whose channel i runs from calibration(i) to
/// calibration(i + 1) (keV, i from 0 at the lower edge).
MeasuredWindow measuredWindow(const std::vector<double>& counts, const std::vector<double>& calibration,
                              std::optional<double> liveTime, double low, double high, const std::string& source);

/// The simulation's expected counts in the window's channels, unscaled (for its decays).
std::vector<double> expectedCounts(const Deposits& deposits, const ResponseParameters& response,
                                   const MeasuredWindow& window);

/// Poisson deviance 2 sum(mu - n + n ln(n / mu)); a vanishing expectation is floored.
double poissonDeviance(const std::vector<double>& measured, const std::vector<double>& expected);

struct ParameterResult {
    double best = 0.0;
    double sigmaStat = 0.0;  // from the curvature of the deviance
    double sigmaMc = 0.0;    // spread of the refits with other seeds
    double sigma = 0.0;      // both in quadrature
    bool atBound = false;
    bool curvatureFailed = false;  // the deviance was not curved upwards there
};

struct FitResult {
    std::vector<ParameterResult> parameters;
    double deviance = 0.0;
    int ndf = 0;
    int evaluations = 0;
    int transports = 0;
    double scale = 0.0;  // measured counts per simulated count
    double efficiency = 0.0;
    std::optional<double> activity, activitySigmaStat, activitySigmaMc;  // Bq
    std::string stopReason;
    std::vector<std::vector<double>> correlations;  // of the parameters, from the curvature; empty when it failed
    std::vector<double> expected;  // best fit, scaled, on the window's channels
    std::string bestDeck, bestDetector;
};

/// Everything a fit keeps between evaluations: the problem, and the last transport so that an
/// evaluation that changes only the response does not run it again.
struct FitState {
    FitConfig config;
    FitTexts texts;
    MeasuredWindow window;
    int transports = 0;
    int evaluations = 0;
    std::FILE* progress = nullptr;  // one line per evaluation, or none
    std::string cachedKey;
    Deposits cached;
};

/// Fits the configured parameters; throws FitError for a problem that cannot be fitted.
FitResult runFit(FitState& state);
