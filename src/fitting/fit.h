// fit.h: fitting the simulation to a measured spectrum. The simulation runs in-process with
// common random numbers (the same seed and chunks at every evaluation), its deposits go
// through the computed detector response, and the Poisson deviance over the window measures
// the match.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/console.h"
#include "fitting/calibration_search.h"
#include "fitting/fit_config.h"
#include "fitting/fit_texts.h"
#include "fitting/goodness.h"
#include "fitting/response.h"

/// What one transport gives a fit: the histogram of deposits, the decays it stands for, and the
/// response parameters of the detector file as read. Each hit carries a weight, its decay's
/// share of the source times, with emission into the cone, the cone's share of the sphere:
/// `counts` holds per bin the sum of the weights and `countsSquared` the sum of their squares
/// (the template's own variance). So counts / decays is what one decay of the source gives,
/// whatever the transport weighed, and counts^2 / countsSquared is the number of unweighted
/// hits of the same precision.
struct Deposits {
    std::vector<double> counts;
    std::vector<double> countsSquared;
    double binWidth = 0.1;  // keV
    double decays = 0.0;    // the decays of the source the deck describes
    ResponseParameters detectorFileResponse;
};

/// Runs the transport of `deckText` (its energy loss from range tables when asked) (with the
/// detector values of `detectorValues` set, names as in the detector file) in-process: no files,
/// its console lines to `console`, the response left out. Every decay draws from its own
/// substream and carries a weight, so that neighbouring values see the same random numbers;
/// `weighted` false gives the run's own decays instead (unit weights but for the cone's share),
/// the reference the weighted decays are held to. The physics data files are those of
/// `dataFolder` when it has them, else the installed ones. A stop whose message is a console line
/// of its own (a check of the library: "STOP") gives that line in the FitError.
Deposits simulateDeposits(const std::string& deckText,
                          const std::map<std::string, double>& detectorValues, std::uint32_t seed,
                          int threads, double binWidth, bool rangeTables = false,
                          bool weighted = true, const std::filesystem::path& dataFolder = {},
                          const LineSink& console = noLines);

/// The channels of the measured spectrum inside the window: their energy edges and counts.
struct MeasuredWindow {
    std::vector<double> low, high, counts;
    std::size_t firstChannel = 0;
    double total = 0.0;
    std::optional<double> liveTime;  // s
};

/// The window of a measured spectrum whose channel i runs from calibration(i) to
/// calibration(i + 1) (keV, i from 0 at the lower edge).
MeasuredWindow measuredWindow(const std::vector<double>& counts,
                              const std::vector<double>& calibration,
                              std::optional<double> liveTime, double low, double high,
                              const std::string& source);

/// The simulation's expected counts in the window's channels, unscaled (for its decays).
std::vector<double> expectedCounts(const Deposits& deposits, const ResponseParameters& response,
                                   const MeasuredWindow& window);

/// A channel the simulation cannot reach at all would make the deviance infinite; a floor far
/// below one count keeps it finite and still weighs such a channel heavily.
constexpr double leastExpectation = 1e-6;

/// Poisson deviance 2 sum(mu - n + n ln(n / mu)); a vanishing expectation is floored.
double poissonDeviance(const std::vector<double>& measured, const std::vector<double>& expected);

struct ParameterResult {
    double best = 0.0;
    double sigmaStat = 0.0;         // from the curvature of the deviance
    std::optional<double> sigmaMc;  // spread of the refits with other seeds; none without refits
    double sigma = 0.0;             // both in quadrature
    bool atBound = false;
    bool curvatureFailed = false;  // the deviance was not curved upwards there
};

/// What the fit says of one nuclide of the sample.
struct NuclideResult {
    std::string name;
    std::string tiedTo;       // the nuclide its activity is tied to; empty when free
    bool known = false;       // the tracer: its activity in the sample is given
    double amplitude = 0.0;   // measured counts per simulated count
    double efficiency = 0.0;  // simulated counts in the window per decay of the source
    double counts = 0.0;      // it puts in the window
    double countsSigma = 0.0;
    bool atZero = false;  // the data want none of it (or less than none)
    // Bq: from the live time, or in the sample from the ratio to the tracer
    std::optional<double> activity, activitySigmaStat, activitySigmaMc;
};

struct FitResult {
    std::vector<ParameterResult> parameters;
    // Of the parameters, in their order, then (with [[nuclide]] tables or a background) of the
    // free nuclides' amplitudes and the background, as `correlationNames` says.
    std::vector<std::vector<double>> correlation;
    std::vector<std::string> correlationNames;
    // The curvature at the best values is not positive definite: its inverse is no covariance,
    // and the correlations of different values are NaN.
    bool correlationsUndetermined = false;
    std::vector<NuclideResult> nuclides;  // one per nuclide (the deck's own without [[nuclide]])
    std::optional<double> background, backgroundSigma;  // counts per keV, with background = "flat"
    bool backgroundAtZero = false;
    std::optional<double> recovery, recoverySigma;  // the tracer's share that was measured
    double deviance = 0.0;
    int ndf = 0;
    GoodnessOfFit goodness;  // what a correct model gives, the template's noise included
    int evaluations = 0;
    int transports = 0;
    int decays = 0;          // per evaluation
    std::string decaysNote;  // how "auto" chose them
    double simulatedCounts =
        0.0;  // in the window at the best values, as unweighted hits of the same precision
    double scale = 0.0;       // measured counts per simulated count (of the first nuclide)
    double efficiency = 0.0;  // simulated counts in the window per decay of the source (the same)
    std::optional<double> activity, activitySigmaStat,
        activitySigmaMc;  // Bq; without [[nuclide]] tables
    std::string stopReason;
    std::vector<double> expected;  // best fit, scaled, on the window's channels
    std::string bestDeck, bestDetector;
};

/// One evaluation of the deviance, as the fit reports it while it runs.
struct FitProgress {
    std::string stage;   // "decays", "search", "curvature", "refit 2 of 3"
    int evaluation = 0;  // of the search
    std::vector<double> values;
    double deviance = 0.0;
    std::string line;  // all of it as one line of text
};

/// Everything a fit keeps between evaluations: the problem, and the last transport so that an
/// evaluation that changes only the response does not run it again.
struct FitState {
    FitConfig config;
    FitTexts texts;
    MeasuredWindow window;
    std::filesystem::path folder;  // of the deck's files: its physics data files, when it has them
    int decays = 0;                // per evaluation: the configuration's, or what "auto" chose
    int transports = 0;
    int evaluations = 0;
    std::function<void(const FitProgress&)> progress;  // may be empty
    std::function<void(const std::string&)>
        notice;  // what the fit chose, as it chooses; may be empty
    /// Each console line of the transports as it comes (every evaluation says much the same);
    /// may be empty.
    std::function<void(std::string_view)> simulationLine;
    // The last transports, each with the key of the values it depends on: one histogram per
    // nuclide. Values of the response or of the energies leave the key unchanged.
    std::vector<std::pair<std::string, std::vector<Deposits>>> cache;
};

/// The nuclides a fit transports: those of its [[nuclide]] tables, or the deck's own (an empty
/// name: M4 as it stands).
std::vector<std::string> fitNuclideNames(const FitConfig& config);
/// The values the search starts from: each parameter's `start`, else the value of the texts
/// when inside the bounds, else the middle of the bounds.
std::vector<double> startValues(const FitState& state);
/// The measured window with its channel edges corrected by the fitted offset and gain among
/// `values`: keV' = keV + offset at the window's middle m, stretched about it by the gain
/// (keV' = m + offset + gain x (keV - m)).
MeasuredWindow correctedWindow(const FitState& state, const std::vector<double>& values);

/// The alpha lines of each nuclide of the fit (fitNuclideNames; the deck's own for an empty
/// name), from the deck's library; a FitError names a nuclide the library lacks.
std::vector<std::vector<AlphaLine>> fitNuclideLines(const FitState& state);
/// calibration = "auto": a calibration of the measured `counts` from their peaks and the
/// nuclides' lines, with the peaks placed as far below their lines as the sample's source and
/// dead layer put them (one short transport of the first nuclide at the start values).
/// `stored` is the file's own calibration (may be empty).
CalibrationSearch autoCalibration(const FitState& state, const std::vector<double>& counts,
                                  const std::vector<double>& stored);

/// Fits the configured parameters; throws FitError for a problem that cannot be fitted.
FitResult runFit(FitState& state);
