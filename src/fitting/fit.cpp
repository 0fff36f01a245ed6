// fit.cpp: the fit of deck and detector values to a measured spectrum.
#include "fitting/fit.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <numeric>
#include <sstream>

#include <nlopt.hpp>

#include "common/data_files.h"
#include "common/random.h"
#include "common/run_state.h"
#include "fitting/fit_errors.h"
#include "input/deck.h"
#include "input/detector_file.h"
#include "library/nuclide_library.h"
#include "library/photon_data.h"
#include "parallel/chunked_decays.h"
#include "spectrum/spectrum.h"
#include "transport/range_tables.h"
#include "transport/stopping.h"

namespace {

// A channel the simulation cannot reach at all would make the deviance infinite; a floor far
// below one count keeps it finite and still weighs such a channel heavily.
constexpr double leastExpectation = 1e-6;

void applyDetectorValue(DetectorParameters& d, const std::string& name, double value)
{
    const float v = static_cast<float>(value);
    if (name == "detRadius") d.detRadius = v;
    if (name == "detDeadLayer") {
        d.detDeadLayer = v;
        d.detectorElementParameters[11] = v;
    }
    if (name == "detThick") d.detThick = v;
}

void applyResponseValue(ResponseParameters& r, const std::string& name, double value)
{
    if (name == "detFwhm") r.fwhm = value;
    if (name == "lambda1") r.tail1 = value;
    if (name == "lambda2") r.tail2 = value;
    if (name == "lambda3") r.tail3 = value;
    if (name == "totalFraction") r.totalFraction = value;
    if (name == "slowFraction") r.slowFraction = value;
    if (name == "slowestFraction") r.slowestFraction = value;
}

/// A data file of the fit's folder when it has one (as for alphasim run there), else the
/// installed one.
std::string dataFileIn(const std::filesystem::path& folder, const std::string& name)
{
    std::error_code ec;
    if (!folder.empty() && std::filesystem::is_regular_file(folder / name, ec)) return (folder / name).string();
    return locateDataFile(name);
}

}  // namespace

Deposits simulateDeposits(const std::string& deckText, const std::map<std::string, double>& detectorValues,
                          std::uint32_t seed, int threads, double binWidth, bool rangeTables, bool weighted,
                          const std::filesystem::path& dataFolder)
{
    return unwindingStops("simulation", [&] {
        RunState run;
        run.options.fixedSeed = seed;
        run.options.threads = threads;
        run.options.writeFiles = false;
        run.options.depositBinWidth = static_cast<float>(binWidth);
        // Neighbouring values of the source see the same random numbers, decay by decay.
        run.options.commonRandomNumbers = weighted;
        std::istringstream in(deckText);
        run.deck.in = &in;
        readEstimateBlock(run.deck, run.params, run.estimate);
        DetectorFile detectorFile;
        if (!readMainDeck(run, detectorFile)) throw FitError("deck: it declines the simulation (record M1)");
        finishDetectorFile(run.detector, detectorFile);
        Deposits deposits;
        deposits.binWidth = run.options.depositBinWidth;
        ResponseParameters& r = deposits.detectorFileResponse;
        r.fwhm = run.detector.detFwhm;
        r.tail1 = 1.0 / static_cast<double>(run.detector.lambda1);
        r.tail2 = 1.0 / static_cast<double>(run.detector.lambda2);
        r.tail3 = 1.0 / static_cast<double>(run.detector.lambda3);
        r.totalFraction = run.detector.totalFraction;
        r.slowFraction = run.detector.slowFraction;
        r.slowestFraction = run.detector.slowestFraction;
        for (const auto& [name, value] : detectorValues) applyDetectorValue(run.detector, name, value);
        // The transport draws no tails, so its random numbers do not depend on the response.
        run.detector.totalFraction = 0.0f;
        seedFromClock(run.rng, run.seed, run.options.fixedSeed);
        run.library = loadLibrary(run.params.nuclideName, run.params.libraryFileName);
        postProcessLibrary(run.library, run.params);
        loadPhotoelectricData(dataFileIn(dataFolder, "photoelAttData.dat"), run.detector.detZ, run.photo);
        prepareMaterials(run.materials, run.detector, dataFileIn(dataFolder, "stopping.dat"));
        run.options.rangeTables = rangeTables;
        if (rangeTables) buildRangeTables(run);
        runDecaysInChunks(run, threads);
        deposits.counts = run.deposits.weights;
        deposits.countsSquared = run.deposits.squaredWeights;
        deposits.decays = run.deposits.decays;
        return deposits;
    });
}

MeasuredWindow measuredWindow(const std::vector<double>& counts, const std::vector<double>& calibration,
                              std::optional<double> liveTime, double low, double high, const std::string& source)
{
    if (calibration.size() < 2) {
        throw FitError(source + ": the measured spectrum has no energy calibration; give one with key 'calibration'");
    }
    MeasuredWindow w;
    w.liveTime = liveTime;
    bool started = false;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const double a = calibrationKeV(calibration, static_cast<double>(i));
        const double b = calibrationKeV(calibration, static_cast<double>(i) + 1.0);
        if (!(b > a)) throw FitError(source + ": the energy calibration does not rise at channel " + std::to_string(i));
        const double centre = 0.5 * (a + b);
        if (centre < low || centre >= high) continue;
        if (!started) w.firstChannel = i;
        started = true;
        w.low.push_back(a);
        w.high.push_back(b);
        w.counts.push_back(counts[i]);
        w.total += counts[i];
    }
    if (w.counts.empty()) throw FitError(source + ": key 'window_keV' holds no channel of the measured spectrum");
    if (!(w.total > 0.0)) throw FitError(source + ": key 'window_keV' holds no counts of the measured spectrum");
    return w;
}

std::vector<double> expectedCounts(const Deposits& deposits, const ResponseParameters& response,
                                   const MeasuredWindow& window)
{
    const double width = deposits.binWidth;
    const std::size_t first = static_cast<std::size_t>(std::max(0.0, std::floor(window.low.front() / width) - 1.0));
    const std::size_t end = static_cast<std::size_t>(std::ceil(window.high.back() / width) + 2.0);
    const std::vector<double> fine = applyResponse(deposits.counts, width, response, first, end);
    std::vector<double> expected(window.low.size());
    for (std::size_t c = 0; c < expected.size(); ++c) {
        expected[c] = countsBetween(fine, static_cast<double>(first) * width, width, window.low[c], window.high[c]);
    }
    return expected;
}

double poissonDeviance(const std::vector<double>& measured, const std::vector<double>& expected)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < measured.size(); ++i) {
        const double mu = std::max(expected[i], leastExpectation);
        const double n = measured[i];
        sum += mu - n + (n > 0.0 ? n * std::log(n / mu) : 0.0);
    }
    return 2.0 * sum;
}


namespace {

double sum(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

/// Unweighted hits of the same precision per unit of weight: (sum w)^2 / sum w^2 over sum w.
double hitsPerWeight(const Deposits& deposits)
{
    const double squares = sum(deposits.countsSquared);
    return squares > 0.0 ? sum(deposits.counts) / squares : 1.0;
}

/// The transport at `values`, run again only when a value it depends on has changed.
const Deposits& depositsAt(FitState& state, const std::vector<double>& values, std::uint32_t seed)
{
    const FitConfig& c = state.config;
    std::map<std::string, double> detectorValues;
    const std::string deck = textsWith(state.texts, c.parameters, values, state.decays).deck;
    std::ostringstream key;
    key << seed << '\n' << deck;
    for (std::size_t i = 0; i < c.parameters.size(); ++i) {
        const std::string& name = c.parameters[i].detectorValue;
        if (name.empty() || isResponseValue(name)) continue;
        detectorValues[name] = values[i];
        key << '\n' << name << '=' << deckNumber(values[i]);
    }
    // Values that act on the response alone leave the key, and so the transport, unchanged.
    if (key.str() != state.cachedKey) {
        state.cached = simulateDeposits(deck, detectorValues, seed, c.threads, c.depositBin, c.rangeTables, true, state.folder);
        state.cachedKey = key.str();
        ++state.transports;
    }
    return state.cached;
}

/// The response at `values`: the detector file's, with the fitted response values.
ResponseParameters responseAt(const FitState& state, const std::vector<double>& values)
{
    ResponseParameters response = state.cached.detectorFileResponse;
    for (std::size_t i = 0; i < state.config.parameters.size(); ++i) {
        const std::string& name = state.config.parameters[i].detectorValue;
        if (!name.empty() && isResponseValue(name)) applyResponseValue(response, name, values[i]);
    }
    return response;
}

/// The simulation's unscaled expectation at the parameter values `values`.
std::vector<double> shapeAt(FitState& state, const std::vector<double>& values, std::uint32_t seed)
{
    const Deposits& deposits = depositsAt(state, values, seed);
    return expectedCounts(deposits, responseAt(state, values), state.window);
}

/// The deviance at `values` with the scale that minimises it (its closed form for Poisson).
double profiledDeviance(FitState& state, const std::vector<double>& values, std::uint32_t seed, double* scaleOut)
{
    std::vector<double> mu = shapeAt(state, values, seed);
    const double total = sum(mu);
    const double scale = total > 0.0 ? state.window.total / total : 1.0;
    for (double& m : mu) m *= scale;
    if (scaleOut != nullptr) *scaleOut = scale;
    return poissonDeviance(state.window.counts, mu);
}

std::vector<double> fromUnit(const FitConfig& c, const std::vector<double>& x)
{
    std::vector<double> values(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const FitParameter& p = c.parameters[i];
        values[i] = p.min + std::clamp(x[i], 0.0, 1.0) * (p.max - p.min);
    }
    return values;
}

void report(FitState& state, const std::string& stage, int evaluation, const std::vector<double>& values, double deviance)
{
    if (!state.progress) return;
    FitProgress p{stage, evaluation, values, deviance, {}};
    std::ostringstream line;
    line << (stage == "search" ? "evaluation " + std::to_string(evaluation) : stage + ", step " + std::to_string(evaluation))
         << ":";
    for (std::size_t i = 0; i < values.size(); ++i) line << ' ' << state.config.parameters[i].name << '=' << deckNumber(values[i]);
    char d[64];
    std::snprintf(d, sizeof d, " deviance=%.3f", deviance);
    line << d;
    p.line = line.str();
    state.progress(p);
}

struct Minimum {
    std::vector<double> x;  // in units of each parameter's range, from its min
    double deviance = 0.0;
    nlopt::result result = nlopt::FAILURE;
};

Minimum minimise(FitState& state, std::vector<double> x, std::uint32_t seed, const std::string& stage)
{
    const std::size_t n = x.size();
    struct Context {
        FitState* state;
        std::uint32_t seed;
        const std::string* stage;
        int steps = 0;
        std::optional<FitError> error;  // NLopt swallows exceptions: the objective's goes here
    } context{&state, seed, &stage, 0, std::nullopt};
    // BOBYQA: bounded and derivative-free, it builds a quadratic model of the deviance, which
    // near its minimum is what a deviance is; with common random numbers the surface is smooth
    // enough for it, and it needs far fewer evaluations than a simplex.
    nlopt::opt opt(n == 1 ? nlopt::LN_COBYLA : nlopt::LN_BOBYQA, static_cast<unsigned>(n));
    opt.set_lower_bounds(std::vector<double>(n, 0.0));
    opt.set_upper_bounds(std::vector<double>(n, 1.0));
    // BOBYQA's first steps must stay inside the bounds: a start on or near a bound moves in a
    // little, and the step is no longer than the room left.
    double step = 0.1;
    for (double& v : x) {
        v = std::clamp(v, 0.02, 0.98);
        step = std::min({step, v, 1.0 - v});
    }
    opt.set_initial_step(std::vector<double>(n, step));
    opt.set_maxeval(state.config.maxEvaluations);
    opt.set_xtol_abs(1e-4);
    // COBYLA on one value comes back to points it has seen while it shrinks its step; the
    // deviance there is the same to the last digit, which a tolerance on the deviance takes for
    // convergence (it stopped 3 standard deviations from the minimum). One value stops on the
    // step alone.
    if (n > 1) opt.set_ftol_abs(1e-3);
    opt.set_min_objective(
        [](const std::vector<double>& xs, std::vector<double>&, void* data) {
            Context& cx = *static_cast<Context*>(data);
            FitState& s = *cx.state;
            const std::vector<double> values = fromUnit(s.config, xs);
            double d = 0.0;
            try {
                d = profiledDeviance(s, values, cx.seed, nullptr);
            } catch (const FitError& e) {
                cx.error = e;
                throw nlopt::forced_stop();
            }
            ++cx.steps;
            if (*cx.stage == "search") ++s.evaluations;
            report(s, *cx.stage, cx.steps, values, d);
            return d;
        },
        &context);
    Minimum m;
    double best = 0.0;
    try {
        m.result = opt.optimize(x, best);
    } catch (const nlopt::roundoff_limited&) {
        m.result = nlopt::ROUNDOFF_LIMITED;
        best = profiledDeviance(state, fromUnit(state.config, x), seed, nullptr);
    } catch (const std::exception& e) {
        if (context.error) throw *context.error;
        throw FitError(std::string("the minimiser failed: ") + e.what());
    }
    if (context.error) throw *context.error;
    m.x = x;
    m.deviance = best;
    return m;
}

/// The inverse of a symmetric matrix by Gauss-Jordan elimination with pivoting; empty when it
/// is singular.
std::vector<std::vector<double>> inverse(const std::vector<std::vector<double>>& m)
{
    const std::size_t dim = m.size();
    std::vector<std::vector<double>> a(dim, std::vector<double>(2 * dim, 0.0));
    for (std::size_t i = 0; i < dim; ++i) {
        for (std::size_t j = 0; j < dim; ++j) a[i][j] = m[i][j];
        a[i][dim + i] = 1.0;
    }
    for (std::size_t col = 0; col < dim; ++col) {
        std::size_t pivot = col;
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

/// The unprofiled deviance as a function of the unit parameters and the relative change of
/// the scale (the last coordinate), with the simulated shapes kept for the stencil's reuse.
struct Surface {
    FitState& state;
    double scale0;
    std::uint32_t seed;
    std::map<std::vector<double>, std::vector<double>> shapes;

    double operator()(const std::vector<double>& y)
    {
        const std::size_t n = y.size() - 1;
        std::vector<double> x(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(n));
        for (double& v : x) v = std::clamp(v, 0.0, 1.0);
        auto found = shapes.find(x);
        if (found == shapes.end()) found = shapes.emplace(x, shapeAt(state, fromUnit(state.config, x), seed)).first;
        std::vector<double> mu = found->second;
        for (double& m : mu) m *= scale0 * (1.0 + y[n]);
        return poissonDeviance(state.window.counts, mu);
    }
};

/// Steps of the central differences: those of the parameters are set so that the deviance
/// rises by about one (as the interval is meant), that of the scale from the counts.
std::vector<double> stencilSteps(Surface& deviance, const std::vector<double>& y0, double counts)
{
    const std::size_t n = y0.size() - 1;
    std::vector<double> h(n + 1, 0.02);
    h[n] = 1.0 / std::sqrt(std::max(counts, 1.0));
    const double d0 = deviance(y0);
    for (std::size_t i = 0; i < n; ++i) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            std::vector<double> y = y0;
            y[i] += (y0[i] + h[i] <= 1.0 ? h[i] : -h[i]);
            const double rise = deviance(y) - d0;
            if (rise > 0.3 && rise < 30.0) break;
            const double factor = rise > 0.0 ? std::sqrt(2.0 / rise) : 4.0;
            h[i] = std::clamp(h[i] * std::clamp(factor, 0.1, 10.0), 1e-5, 0.25);
        }
    }
    return h;
}

/// The Hessian of the deviance at `c` by central differences of steps `h`.
std::vector<std::vector<double>> hessian(Surface& deviance, const std::vector<double>& c, const std::vector<double>& h)
{
    const std::size_t dim = c.size();
    const double dc = deviance(c);
    std::vector<std::vector<double>> H(dim, std::vector<double>(dim, 0.0));
    for (std::size_t i = 0; i < dim; ++i) {
        std::vector<double> plus = c, minus = c;
        plus[i] += h[i];
        minus[i] -= h[i];
        H[i][i] = (deviance(plus) - 2.0 * dc + deviance(minus)) / (h[i] * h[i]);
        for (std::size_t j = 0; j < i; ++j) {
            std::vector<double> pp = c, pm = c, mp = c, mm = c;
            pp[i] += h[i], pp[j] += h[j];
            pm[i] += h[i], pm[j] -= h[j];
            mp[i] -= h[i], mp[j] += h[j];
            mm[i] -= h[i], mm[j] -= h[j];
            H[i][j] = H[j][i] = (deviance(pp) - deviance(pm) - deviance(mp) + deviance(mm)) / (4.0 * h[i] * h[j]);
        }
    }
    return H;
}

/// Covariance of the unit parameters and the scale from the curvature of the (unprofiled)
/// deviance: the deviance is -2 ln L, so the covariance is the inverse of half its Hessian.
struct Curvature {
    std::vector<double> sigma;  // unit parameters, then the scale (relative)
    std::vector<bool> failed;
    std::vector<std::vector<double>> correlation;  // of the parameters; NaN where undetermined
};

Curvature curvature(FitState& state, const std::vector<double>& x0, double scale0, std::uint32_t seed)
{
    const std::size_t n = x0.size();
    const std::size_t dim = n + 1;
    Surface deviance{state, scale0, seed, {}};
    std::vector<double> y0(x0);
    y0.push_back(0.0);
    const std::vector<double> h = stencilSteps(deviance, y0, state.window.total);
    // The stencil's centre moves inside the box where the minimum sits at a bound.
    std::vector<double> c = y0;
    for (std::size_t i = 0; i < n; ++i) c[i] = std::clamp(c[i], h[i], 1.0 - h[i]);
    std::vector<std::vector<double>> H = hessian(deviance, c, h);
    for (auto& row : H)
        for (double& v : row) v *= 0.5;
    const std::vector<std::vector<double>> covariance = inverse(H);
    // A parameter with no upward curvature gets its own diagonal only (and is flagged).
    Curvature result{std::vector<double>(dim, 0.0), std::vector<bool>(dim, false),
                     std::vector<std::vector<double>>(n, std::vector<double>(n, std::nan("")))};
    for (std::size_t i = 0; i < dim; ++i) {
        const double variance = covariance.empty() ? -1.0 : covariance[i][i];
        if (variance > 0.0 && std::isfinite(variance)) {
            result.sigma[i] = std::sqrt(variance);
        } else {
            result.failed[i] = true;
            result.sigma[i] = H[i][i] > 0.0 ? std::sqrt(1.0 / H[i][i]) : std::numeric_limits<double>::infinity();
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            if (covariance.empty() || result.failed[i] || result.failed[j]) continue;
            result.correlation[i][j] = i == j ? 1.0 : covariance[i][j] / (result.sigma[i] * result.sigma[j]);
        }
    }
    return result;
}

std::vector<double> startPoint(const FitState& state)
{
    std::vector<double> x;
    for (const FitParameter& p : state.config.parameters) {
        double value = 0.5 * (p.min + p.max);
        if (p.start) {
            value = *p.start;
        } else if (const std::optional<double> read = valueAsRead(state.texts, p); read && *read >= p.min && *read <= p.max) {
            // Without a start, the value the deck or detector file holds, when inside the bounds.
            value = *read;
        }
        x.push_back((value - p.min) / (p.max - p.min));
    }
    return x;
}

/// Decays per evaluation for "auto": enough that the simulated counts in the window (as
/// unweighted hits of the same precision) are ten times the measured ones at the start values
/// (the template's noise then adds a tenth to the deviance's spread), rounded up to two
/// figures, and no more than `max_decays`.
void chooseDecays(FitState& state, const std::vector<double>& start, FitResult& result)
{
    const FitConfig& c = state.config;
    constexpr double wanted = 10.0;
    double perDecay = 0.0;
    for (int pilot = std::min(20000, c.maxDecays);; pilot = std::min(pilot * 10, c.maxDecays)) {
        state.decays = pilot;
        const double counts = sum(shapeAt(state, fromUnit(c, start), c.seed)) * hitsPerWeight(state.cached);
        perDecay = state.cached.decays > 0.0 ? counts / state.cached.decays : 0.0;
        if (counts >= 100.0 || pilot == c.maxDecays) break;
    }
    if (!(perDecay > 0.0)) {
        throw FitError("decays = \"auto\": the simulation at the start values puts no counts in the window "
                       "with " + std::to_string(c.maxDecays) + " decays (max_decays); check the window and the deck");
    }
    double needed = wanted * state.window.total / perDecay;
    const double magnitude = std::pow(10.0, std::floor(std::log10(needed)) - 1.0);
    needed = std::max(1000.0, std::ceil(needed / magnitude) * magnitude);
    std::ostringstream note;
    if (needed > c.maxDecays) {
        state.decays = c.maxDecays;
        note << "auto, capped by max_decays: the simulated counts in the window are about "
             << std::round(10.0 * perDecay * c.maxDecays / state.window.total) / 10.0 << " times the measured ones, not "
             << wanted;
    } else {
        state.decays = static_cast<int>(needed);
        note << "auto: the simulated counts in the window are at least " << wanted << " times the measured ones";
    }
    result.decaysNote = note.str();
    if (state.notice) state.notice("decays = " + std::to_string(state.decays) + " (" + result.decaysNote + ")");
}

std::string stopReason(nlopt::result result, int cap)
{
    switch (result) {
    case nlopt::MAXEVAL_REACHED:
        return "stopped at the cap of " + std::to_string(cap) + " evaluations before converging (raise max_evaluations)";
    case nlopt::ROUNDOFF_LIMITED:
        return "stopped where rounding limits further progress";
    default:
        return "converged";
    }
}

double spread(const std::vector<double>& v)
{
    if (v.size() < 2) return 0.0;
    const double mean = sum(v) / static_cast<double>(v.size());
    double ss = 0.0;
    for (double x : v) ss += (x - mean) * (x - mean);
    return std::sqrt(ss / static_cast<double>(v.size() - 1));
}

/// The deviance a correct model gives at the best values, with the template's noise through
/// the response: the variance of each deposit bin is the sum of its hits' squared weights.
GoodnessOfFit goodnessAt(FitState& state, const std::vector<double>& best, const FitResult& result)
{
    const Deposits& deposits = depositsAt(state, best, state.config.seed);
    const double s2 = result.scale * result.scale;
    std::vector<double> pairWeights;
    for (double mu : result.expected) pairWeights.push_back(mu > 0.0 ? s2 / mu : 0.0);
    const ResponseVariances v = responseVariances(deposits.countsSquared, deposits.binWidth, responseAt(state, best),
                                                  state.window.low, state.window.high, pairWeights);
    TemplateNoise noise;
    for (double x : v.channels) noise.variance.push_back(s2 * x);
    noise.window = s2 * v.window;
    noise.pairs = v.pairs;
    return goodnessOfFit(result.deviance, result.expected, noise, static_cast<int>(state.config.parameters.size()));
}

/// The Monte Carlo part: the same fit with other seeds, from the best values; the spread of
/// the values, and of the scale, over them and the fit itself.
void refitWithOtherSeeds(FitState& state, const std::vector<double>& x, FitResult& result)
{
    const FitConfig& c = state.config;
    if (c.mcSeeds < 1) return;
    std::vector<std::vector<double>> values(x.size());
    std::vector<double> scales{result.scale};
    for (std::size_t i = 0; i < x.size(); ++i) values[i].push_back(result.parameters[i].best);
    for (int k = 1; k <= c.mcSeeds; ++k) {
        const std::uint32_t seed = c.seed + static_cast<std::uint32_t>(k);
        const Minimum m = minimise(state, x, seed, "refit " + std::to_string(k) + " of " + std::to_string(c.mcSeeds));
        const std::vector<double> refit = fromUnit(c, m.x);
        for (std::size_t i = 0; i < x.size(); ++i) values[i].push_back(refit[i]);
        double s = 1.0;
        profiledDeviance(state, refit, seed, &s);
        scales.push_back(s);
    }
    for (std::size_t i = 0; i < x.size(); ++i) result.parameters[i].sigmaMc = spread(values[i]);
    if (result.activity) result.activitySigmaMc = spread(scales) * *result.activity / result.scale;
}

}  // namespace

FitResult runFit(FitState& state)
{
    const FitConfig& c = state.config;
    for (const FitParameter& p : c.parameters) parameterPlace(state.texts, p);  // every parameter is there
    if (c.scale == FitScale::activity && (!state.window.liveTime || !(*state.window.liveTime > 0.0))) {
        throw FitError("scale = \"activity\" needs the measured spectrum's live time, and it has none");
    }
    FitResult result;
    const std::vector<double> start = startPoint(state);
    if (c.decays) {
        state.decays = *c.decays;
    } else {
        chooseDecays(state, start, result);
    }
    result.decays = state.decays;
    const Minimum main = minimise(state, start, c.seed, "search");
    result.stopReason = stopReason(main.result, c.maxEvaluations);
    result.evaluations = state.evaluations;

    const std::vector<double> best = fromUnit(c, main.x);
    result.deviance = profiledDeviance(state, best, c.seed, &result.scale);
    result.expected = shapeAt(state, best, c.seed);
    result.efficiency = state.cached.decays > 0.0 ? sum(result.expected) / state.cached.decays : 0.0;
    result.simulatedCounts = sum(result.expected) * hitsPerWeight(state.cached);
    for (double& e : result.expected) e *= result.scale;
    result.ndf = static_cast<int>(state.window.counts.size()) - static_cast<int>(c.parameters.size()) - 1;
    result.goodness = goodnessAt(state, best, result);
    const EditedTexts bestTexts = textsWith(state.texts, c.parameters, best, state.decays);
    result.bestDeck = bestTexts.deck;
    result.bestDetector = bestTexts.detector;

    const Curvature curved = curvature(state, main.x, result.scale, c.seed);
    result.correlation = curved.correlation;
    result.parameters.resize(best.size());
    for (std::size_t i = 0; i < best.size(); ++i) {
        const FitParameter& p = c.parameters[i];
        ParameterResult& r = result.parameters[i];
        r.best = best[i];
        r.sigmaStat = curved.sigma[i] * (p.max - p.min);
        r.curvatureFailed = curved.failed[i];
        r.atBound = main.x[i] < 1e-3 || main.x[i] > 1.0 - 1e-3;
    }
    if (c.scale == FitScale::activity) {
        // Expected counts = live time x activity x (simulated counts / simulated decays).
        const double perScale = state.cached.decays / *state.window.liveTime;
        result.activity = result.scale * perScale;
        result.activitySigmaStat = curved.sigma[best.size()] * result.scale * perScale;
    }
    refitWithOtherSeeds(state, main.x, result);
    for (ParameterResult& r : result.parameters) r.sigma = std::hypot(r.sigmaStat, r.sigmaMc.value_or(0.0));
    result.transports = state.transports;
    return result;
}
