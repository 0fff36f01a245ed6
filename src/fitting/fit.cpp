// fit.cpp: the fit of deck and detector values to a measured spectrum.
#include "fitting/fit.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <nlopt.hpp>
#include <numeric>
#include <sstream>

#include "common/data_files.h"
#include "common/random.h"
#include "common/run_state.h"
#include "fitting/amplitudes.h"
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

/// A data file of the fit's folder when it has one (as for alphasim run there), else the
/// installed one.
std::string dataFileIn(const std::filesystem::path& folder, const std::string& name)
{
    std::error_code ec;
    if (!folder.empty() && std::filesystem::is_regular_file(folder / name, ec))
        return (folder / name).string();
    return locateDataFile(name);
}

}  // namespace

Deposits simulateDeposits(const std::string& deckText,
                          const std::map<std::string, double>& detectorValues, std::uint32_t seed,
                          int threads, double binWidth, bool rangeTables, bool weighted,
                          const std::filesystem::path& dataFolder)
{
    return stopsAsFitError("simulation", [&] {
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
        if (!readMainDeck(run, detectorFile))
            throw FitError("deck: it declines the simulation (record M1)");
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
        for (const auto& [name, value] : detectorValues)
            applyDetectorValue(run.detector, name, value);
        // The transport draws no tails, so its random numbers do not depend on the response.
        run.detector.totalFraction = 0.0f;
        seedFromClock(run.rng, run.seed, run.options.fixedSeed);
        run.library = loadLibrary(run.params.nuclideName, run.params.libraryFileName);
        postProcessLibrary(run.library, run.params);
        loadPhotoelectricData(dataFileIn(dataFolder, "photoelAttData.dat"), run.detector.detZ,
                              run.photo);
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

MeasuredWindow measuredWindow(const std::vector<double>& counts,
                              const std::vector<double>& calibration,
                              std::optional<double> liveTime, double low, double high,
                              const std::string& source)
{
    if (calibration.size() < 2) {
        throw FitError(
            source +
            ": the measured spectrum has no energy calibration; give one with key 'calibration'");
    }
    MeasuredWindow w;
    w.liveTime = liveTime;
    bool started = false;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const double a = calibrationKeV(calibration, static_cast<double>(i));
        const double b = calibrationKeV(calibration, static_cast<double>(i) + 1.0);
        if (!(b > a))
            throw FitError(source + ": the energy calibration does not rise at channel " +
                           std::to_string(i));
        const double centre = 0.5 * (a + b);
        if (centre < low || centre >= high) continue;
        if (!started) w.firstChannel = i;
        started = true;
        w.low.push_back(a);
        w.high.push_back(b);
        w.counts.push_back(counts[i]);
        w.total += counts[i];
    }
    if (w.counts.empty())
        throw FitError(source + ": key 'window_keV' holds no channel of the measured spectrum");
    if (!(w.total > 0.0))
        throw FitError(source + ": key 'window_keV' holds no counts of the measured spectrum");
    return w;
}

std::vector<double> expectedCounts(const Deposits& deposits, const ResponseParameters& response,
                                   const MeasuredWindow& window)
{
    const double width = deposits.binWidth;
    const std::size_t first =
        static_cast<std::size_t>(std::max(0.0, std::floor(window.low.front() / width) - 1.0));
    const std::size_t end = static_cast<std::size_t>(std::ceil(window.high.back() / width) + 2.0);
    const std::vector<double> fine = applyResponse(deposits.counts, width, response, first, end);
    std::vector<double> expected(window.low.size());
    for (std::size_t c = 0; c < expected.size(); ++c) {
        expected[c] = countsBetween(fine, static_cast<double>(first) * width, width, window.low[c],
                                    window.high[c]);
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

std::vector<std::string> fitNuclideNames(const FitConfig& config)
{
    if (config.nuclides.empty()) return {std::string()};
    std::vector<std::string> names;
    for (const FitNuclide& n : config.nuclides) names.push_back(n.name);
    return names;
}

MeasuredWindow correctedWindow(const FitState& state, const std::vector<double>& values)
{
    double offset = 0.0, gain = 1.0;
    for (std::size_t i = 0; i < state.config.parameters.size(); ++i) {
        const std::string& energy = state.config.parameters[i].energy;
        if (energy == "offset") offset = values[i];
        if (energy == "gain") gain = values[i];
    }
    MeasuredWindow w = state.window;
    if (offset == 0.0 && gain == 1.0) return w;
    // The gain stretches the energies about the window's middle: a gain about 0 keV would move
    // every alpha peak, some 5 MeV away, as much as the offset does, and the two would be one.
    const double centre =
        w.low.empty() ? 0.0 : 0.5 * (state.window.low.front() + state.window.high.back());
    for (std::size_t c = 0; c < w.low.size(); ++c) {
        w.low[c] = offset + centre + gain * (w.low[c] - centre);
        w.high[c] = offset + centre + gain * (w.high[c] - centre);
    }
    return w;
}

std::vector<double> startValues(const FitState& state)
{
    std::vector<double> values;
    for (const FitParameter& p : state.config.parameters) {
        double value = 0.5 * (p.min + p.max);
        if (p.start) {
            value = *p.start;
        } else if (const std::optional<double> read = valueAsRead(state.texts, p);
                   read && *read >= p.min && *read <= p.max) {
            // Without a start, the value the deck or detector file holds, when inside the bounds.
            value = *read;
        }
        values.push_back(value);
    }
    return values;
}

namespace {

constexpr double notKnown = std::numeric_limits<double>::quiet_NaN();
// Transports kept: the points of a curvature stencil that share a transport meet again.
constexpr std::size_t cachedTransports = 8;

double sum(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

/// Unweighted hits of the same precision per unit of weight: (sum w)^2 / sum w^2 over sum w.
double hitsPerWeight(const Deposits& deposits)
{
    const double squares = sum(deposits.countsSquared);
    return squares > 0.0 ? sum(deposits.counts) / squares : 1.0;
}

/// The transports of every nuclide at `values`, run again only when a value they depend on has
/// changed. The reference holds until the next call.
const std::vector<Deposits>& depositsAt(FitState& state, const std::vector<double>& values,
                                        std::uint32_t seed)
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
    // Values that act on the response or the energies alone leave the key, and so the
    // transports, unchanged.
    const std::string k = key.str();
    for (std::size_t i = 0; i < state.cache.size(); ++i) {
        if (state.cache[i].first != k) continue;
        std::rotate(state.cache.begin(), state.cache.begin() + static_cast<std::ptrdiff_t>(i),
                    state.cache.begin() + static_cast<std::ptrdiff_t>(i + 1));
        return state.cache.front().second;
    }
    // Every nuclide with the same deck, seed and chunks: one after another, each on all threads.
    std::vector<Deposits> deposits;
    for (const std::string& nuclide : fitNuclideNames(c)) {
        const std::string nuclideDeck =
            nuclide.empty()
                ? deck
                : textsWith(state.texts, c.parameters, values, state.decays, nuclide).deck;
        deposits.push_back(simulateDeposits(nuclideDeck, detectorValues, seed, c.threads,
                                            c.depositBin, c.rangeTables, true, state.folder));
        ++state.transports;
    }
    if (state.cache.size() >= cachedTransports) state.cache.pop_back();
    state.cache.insert(state.cache.begin(), {k, std::move(deposits)});
    return state.cache.front().second;
}

/// The response at `values`: the detector file's, with the fitted response values.
ResponseParameters responseAt(const FitConfig& config, const Deposits& deposits,
                              const std::vector<double>& values)
{
    ResponseParameters response = deposits.detectorFileResponse;
    for (std::size_t i = 0; i < config.parameters.size(); ++i) {
        const std::string& name = config.parameters[i].detectorValue;
        if (!name.empty() && isResponseValue(name)) applyResponseValue(response, name, values[i]);
    }
    return response;
}

/// What the simulation gives at some values: each nuclide's expected counts in the window's
/// channels (unscaled, for its decays), and the channels' widths at the corrected energies.
struct Shapes {
    std::vector<std::vector<double>> templates;
    std::vector<double> decays;  // of the source, per nuclide
    std::vector<double> widths;  // keV
};

Shapes shapesAt(FitState& state, const std::vector<double>& values, std::uint32_t seed)
{
    const std::vector<Deposits>& deposits = depositsAt(state, values, seed);
    const MeasuredWindow window = correctedWindow(state, values);
    const ResponseParameters response = responseAt(state.config, deposits.front(), values);
    Shapes s;
    for (const Deposits& d : deposits) {
        s.templates.push_back(expectedCounts(d, response, window));
        s.decays.push_back(d.decays);
    }
    for (std::size_t c = 0; c < window.low.size(); ++c)
        s.widths.push_back(window.high[c] - window.low[c]);
    return s;
}

/// How the nuclides' amplitudes follow from the free ones: nuclide k's is the amplitude of
/// column[k] times its activity ratio to nuclide base[k] (itself when free), converted from
/// activities to amplitudes by their decays.
struct Ties {
    std::vector<std::size_t> column, base;
    std::vector<double> ratio;
    std::size_t free = 0;  // columns of nuclides
    std::optional<std::size_t> tracer;
};

Ties tiesOf(const FitConfig& c)
{
    const std::size_t n = std::max<std::size_t>(c.nuclides.size(), 1);
    Ties t;
    t.column.assign(n, 0);
    t.base.assign(n, 0);
    t.ratio.assign(n, 1.0);
    for (std::size_t k = 0; k < n; ++k) {
        t.base[k] = k;
        if (c.nuclides.empty() || c.nuclides[k].ratioTo.empty()) t.column[k] = t.free++;
        if (!c.nuclides.empty() && c.nuclides[k].activity) t.tracer = k;
    }
    for (std::size_t k = 0; k < c.nuclides.size(); ++k) {
        if (c.nuclides[k].ratioTo.empty()) continue;
        for (std::size_t b = 0; b < c.nuclides.size(); ++b)
            if (c.nuclides[b].name == c.nuclides[k].ratioTo) t.base[k] = b;
        t.column[k] = t.column[t.base[k]];
        t.ratio[k] = c.nuclides[k].ratio;
    }
    return t;
}

double tieFactor(const Ties& t, const Shapes& s, std::size_t k)
{
    return s.decays[k] > 0.0 ? t.ratio[k] * s.decays[t.base[k]] / s.decays[k] : 0.0;
}

/// The columns of the linear part: one per free nuclide (with the nuclides tied to it), then
/// the flat background (counts per keV times the channel's width).
std::vector<std::vector<double>> columnsOf(const FitState& state, const Shapes& s)
{
    const Ties t = tiesOf(state.config);
    const bool background = state.config.background == FitBackground::flat;
    std::vector<std::vector<double>> columns(t.free + (background ? 1 : 0),
                                             std::vector<double>(s.widths.size(), 0.0));
    for (std::size_t k = 0; k < s.templates.size(); ++k) {
        const double factor = tieFactor(t, s, k);
        std::vector<double>& column = columns[t.column[k]];
        for (std::size_t c = 0; c < column.size(); ++c) column[c] += factor * s.templates[k][c];
    }
    if (background) columns.back() = s.widths;
    return columns;
}

/// Each nuclide's amplitude from the free amplitudes.
std::vector<double> nuclideAmplitudes(const FitState& state, const Shapes& s,
                                      const std::vector<double>& free)
{
    const Ties t = tiesOf(state.config);
    std::vector<double> a;
    for (std::size_t k = 0; k < s.templates.size(); ++k)
        a.push_back(tieFactor(t, s, k) * free[t.column[k]]);
    return a;
}

/// One evaluation: the shapes, and the amplitudes that explain the measured counts best with them.
struct Evaluation {
    Shapes shapes;
    ProfiledAmplitudes amplitudes;
};

Evaluation evaluate(FitState& state, const std::vector<double>& values, std::uint32_t seed)
{
    Evaluation e{shapesAt(state, values, seed), {}};
    e.amplitudes = profileAmplitudes(state.window.counts, columnsOf(state, e.shapes));
    return e;
}

/// The deviance at `values` with the amplitudes that minimise it.
double profiledDeviance(FitState& state, const std::vector<double>& values, std::uint32_t seed)
{
    return evaluate(state, values, seed).amplitudes.deviance;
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
void report(FitState& state, const std::string& stage, int evaluation,
            const std::vector<double>& values, double deviance)
{
    if (!state.progress) return;
    FitProgress p{stage, evaluation, values, deviance, {}};
    std::ostringstream line;
    line << (stage == "search" ? "evaluation " + std::to_string(evaluation)
                               : stage + ", step " + std::to_string(evaluation))
         << ":";
    for (std::size_t i = 0; i < values.size(); ++i)
        line << ' ' << state.config.parameters[i].name << '=' << deckNumber(values[i]);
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

Minimum minimise(FitState& state, std::vector<double> x, std::uint32_t seed,
                 const std::string& stage)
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
                d = profiledDeviance(s, values, cx.seed);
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
        best = profiledDeviance(state, fromUnit(state.config, x), seed);
    } catch (const std::exception& e) {
        if (context.error) throw *context.error;
        throw FitError(std::string("the minimiser failed: ") + e.what());
    }
    if (context.error) throw *context.error;
    m.x = x;
    m.deviance = best;
    return m;
}

/// The shapes near the minimum by unit parameters, each point simulated once, and the
/// unprofiled deviance there: the amplitudes held where the fit put them.
struct Surface {
    FitState& state;
    std::uint32_t seed;
    std::map<std::vector<double>, Shapes> points;

    const Shapes& at(std::vector<double> x)
    {
        for (double& v : x) v = std::clamp(v, 0.0, 1.0);
        auto found = points.find(x);
        if (found == points.end())
            found = points.emplace(x, shapesAt(state, fromUnit(state.config, x), seed)).first;
        return found->second;
    }
    std::vector<std::vector<double>> columns(const std::vector<double>& x)
    {
        return columnsOf(state, at(x));
    }
    double deviance(const std::vector<double>& x, const std::vector<double>& a)
    {
        return poissonDeviance(state.window.counts, linearExpectation(columns(x), a));
    }
};

/// Steps of the central differences in the unit parameters, set so that the deviance rises by
/// about one (as the interval is meant).
std::vector<double> stencilSteps(Surface& surface, const std::vector<double>& x0,
                                 const std::vector<double>& a)
{
    std::vector<double> h(x0.size(), 0.02);
    const double d0 = surface.deviance(x0, a);
    for (std::size_t i = 0; i < x0.size(); ++i) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            std::vector<double> x = x0;
            x[i] += (x0[i] + h[i] <= 1.0 ? h[i] : -h[i]);
            const double rise = surface.deviance(x, a) - d0;
            if (rise > 0.3 && rise < 30.0) break;
            const double factor = rise > 0.0 ? std::sqrt(2.0 / rise) : 4.0;
            h[i] = std::clamp(h[i] * std::clamp(factor, 0.1, 10.0), 1e-5, 0.25);
        }
    }
    return h;
}

/// The Hessian of the deviance at unit parameters `c` and amplitudes `a`, in that order: the
/// parameters' block by central differences of steps `h`, the mixed block by central
/// differences of the amplitudes' gradient, the amplitudes' block in closed form.
std::vector<std::vector<double>> hessian(Surface& surface, const std::vector<double>& c,
                                         const std::vector<double>& h, const std::vector<double>& a)
{
    const std::size_t n = c.size(), m = a.size();
    std::vector<std::vector<double>> H(n + m, std::vector<double>(n + m, 0.0));
    const double dc = surface.deviance(c, a);
    const std::vector<double>& counts = surface.state.window.counts;
    auto shifted = [&](std::vector<std::pair<std::size_t, double>> moves) {
        std::vector<double> x = c;
        for (const auto& [i, sign] : moves) x[i] += sign * h[i];
        return x;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const std::vector<double> plus = shifted({{i, 1.0}}), minus = shifted({{i, -1.0}});
        H[i][i] =
            (surface.deviance(plus, a) - 2.0 * dc + surface.deviance(minus, a)) / (h[i] * h[i]);
        for (std::size_t j = 0; j < i; ++j) {
            H[i][j] = H[j][i] = (surface.deviance(shifted({{i, 1.0}, {j, 1.0}}), a) -
                                 surface.deviance(shifted({{i, 1.0}, {j, -1.0}}), a) -
                                 surface.deviance(shifted({{i, -1.0}, {j, 1.0}}), a) +
                                 surface.deviance(shifted({{i, -1.0}, {j, -1.0}}), a)) /
                                (4.0 * h[i] * h[j]);
        }
        const std::vector<double> up = devianceGradient(counts, surface.columns(plus), a);
        const std::vector<double> down = devianceGradient(counts, surface.columns(minus), a);
        for (std::size_t k = 0; k < m; ++k)
            H[i][n + k] = H[n + k][i] = (up[k] - down[k]) / (2.0 * h[i]);
    }
    const std::vector<std::vector<double>> amplitudes =
        devianceHessian(counts, surface.columns(c), a);
    for (std::size_t k = 0; k < m; ++k)
        for (std::size_t l = 0; l < m; ++l) H[n + k][n + l] = amplitudes[k][l];
    return H;
}

/// Covariance of the unit parameters and the free amplitudes from the curvature of the
/// (unprofiled) deviance: the deviance is -2 ln L, so the covariance is the inverse of half its
/// Hessian.
struct Curvature {
    std::vector<double> centre, steps;  // of the stencil, in unit parameters
    std::vector<double> sigma;          // unit parameters, then the amplitudes
    std::vector<bool> failed;
    std::vector<std::vector<double>> covariance;   // empty when singular
    std::vector<std::vector<double>> correlation;  // NaN where undetermined
};

Curvature curvature(Surface& surface, const std::vector<double>& x0, const std::vector<double>& a)
{
    const std::size_t n = x0.size();
    const std::size_t dim = n + a.size();
    Curvature result;
    result.steps = stencilSteps(surface, x0, a);
    // The stencil's centre moves inside the box where the minimum sits at a bound.
    result.centre = x0;
    for (std::size_t i = 0; i < n; ++i)
        result.centre[i] = std::clamp(x0[i], result.steps[i], 1.0 - result.steps[i]);
    std::vector<std::vector<double>> H = hessian(surface, result.centre, result.steps, a);
    for (auto& row : H)
        for (double& v : row) v *= 0.5;
    result.covariance = inverseMatrix(H);
    // A value with no upward curvature gets its own diagonal only (and is flagged).
    result.sigma.assign(dim, 0.0);
    result.failed.assign(dim, false);
    result.correlation.assign(dim, std::vector<double>(dim, notKnown));
    for (std::size_t i = 0; i < dim; ++i) {
        const double variance = result.covariance.empty() ? -1.0 : result.covariance[i][i];
        if (variance > 0.0 && std::isfinite(variance)) {
            result.sigma[i] = std::sqrt(variance);
        } else {
            result.failed[i] = true;
            result.sigma[i] =
                H[i][i] > 0.0 ? std::sqrt(1.0 / H[i][i]) : std::numeric_limits<double>::infinity();
        }
    }
    for (std::size_t i = 0; i < dim; ++i) {
        for (std::size_t j = 0; j < dim; ++j) {
            if (result.covariance.empty() || result.failed[i] || result.failed[j]) continue;
            result.correlation[i][j] =
                i == j ? 1.0 : result.covariance[i][j] / (result.sigma[i] * result.sigma[j]);
        }
    }
    return result;
}

/// What the result reports besides the parameters, as one list: each nuclide's counts in the
/// window, then each nuclide's activity (NaN where it cannot be had), the recovery and the
/// background (NaN without them).
std::vector<double> derivedAt(const FitState& state, const Shapes& s,
                              const std::vector<double>& free)
{
    const FitConfig& c = state.config;
    const Ties t = tiesOf(c);
    const std::vector<double> a = nuclideAmplitudes(state, s, free);
    const std::size_t n = a.size();
    const std::optional<double> live = state.window.liveTime;
    std::vector<double> out(2 * n + 2, notKnown);
    for (std::size_t k = 0; k < n; ++k) out[k] = a[k] * sum(s.templates[k]);
    for (std::size_t k = 0; k < n; ++k) {
        if (t.tracer) {
            // The chemistry treats the tracer as the rest: activities in the sample follow from
            // the ratios of the decays measured, whatever the recovery and the efficiency.
            const std::size_t r = *t.tracer;
            const double tracerDecays = a[r] * s.decays[r];
            out[n + k] = k == r ? *c.nuclides[r].activity
                                : (tracerDecays > 0.0
                                       ? *c.nuclides[r].activity * a[k] * s.decays[k] / tracerDecays
                                       : notKnown);
        } else if (c.scale == FitScale::activity && live) {
            // Expected counts = live time x activity x (simulated counts / simulated decays).
            out[n + k] = a[k] * s.decays[k] / *live;
        }
    }
    if (t.tracer && live && *live > 0.0)
        out[2 * n] = a[*t.tracer] * s.decays[*t.tracer] / (*live * *c.nuclides[*t.tracer].activity);
    if (c.background == FitBackground::flat) out[2 * n + 1] = free.back();
    return out;
}

/// Standard deviations of the derived values from the covariance of the unit parameters and the
/// amplitudes, by their derivatives (central differences: the parameters' over the stencil's
/// points, the amplitudes' over a small relative step).
std::vector<double> derivedSigmas(Surface& surface, const Curvature& k,
                                  const std::vector<double>& a)
{
    const FitState& state = surface.state;
    const std::size_t n = k.centre.size();
    const std::vector<double> centre = derivedAt(state, surface.at(k.centre), a);
    std::vector<std::vector<double>> jacobian(centre.size(),
                                              std::vector<double>(n + a.size(), 0.0));
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<double> plus = k.centre, minus = k.centre;
        plus[i] += k.steps[i];
        minus[i] -= k.steps[i];
        const std::vector<double> up = derivedAt(state, surface.at(plus), a),
                                  down = derivedAt(state, surface.at(minus), a);
        for (std::size_t q = 0; q < centre.size(); ++q)
            jacobian[q][i] = (up[q] - down[q]) / (2.0 * k.steps[i]);
    }
    double largest = 0.0;
    for (double v : a) largest = std::max(largest, std::fabs(v));
    for (std::size_t j = 0; j < a.size(); ++j) {
        const double step = 1e-6 * std::max(std::fabs(a[j]), 1e-6 * largest + 1e-300);
        std::vector<double> plus = a, minus = a;
        plus[j] += step;
        minus[j] -= step;
        const Shapes& shapes = surface.at(k.centre);
        const std::vector<double> up = derivedAt(state, shapes, plus),
                                  down = derivedAt(state, shapes, minus);
        for (std::size_t q = 0; q < centre.size(); ++q)
            jacobian[q][n + j] = (up[q] - down[q]) / (2.0 * step);
    }
    std::vector<double> sigma(centre.size(), notKnown);
    if (k.covariance.empty()) return sigma;
    for (std::size_t q = 0; q < centre.size(); ++q) {
        if (!std::isfinite(centre[q])) continue;
        double variance = 0.0;
        for (std::size_t i = 0; i < jacobian[q].size(); ++i)
            for (std::size_t j = 0; j < jacobian[q].size(); ++j)
                variance += jacobian[q][i] * k.covariance[i][j] * jacobian[q][j];
        sigma[q] = std::sqrt(std::max(variance, 0.0));
    }
    return sigma;
}

/// Decays per evaluation for "auto": enough that the simulated counts in the window (as
/// unweighted hits of the same precision) are ten times the measured ones at the start values
/// (the template's noise then adds a tenth to the deviance's spread), rounded up to two
/// figures, and no more than `max_decays`. With several nuclides each gets as many, judged by
/// their mean counts per decay.
void chooseDecays(FitState& state, const std::vector<double>& start, FitResult& result)
{
    const FitConfig& c = state.config;
    constexpr double wanted = 10.0;
    double perDecay = 0.0;
    for (int pilot = std::min(20000, c.maxDecays);; pilot = std::min(pilot * 10, c.maxDecays)) {
        state.decays = pilot;
        const Shapes s = shapesAt(state, fromUnit(c, start), c.seed);
        const std::vector<Deposits>& deposits = state.cache.front().second;
        double counts = 0.0;
        perDecay = 0.0;
        int reaching = 0;
        for (std::size_t k = 0; k < deposits.size(); ++k) {
            const double hits = sum(s.templates[k]) * hitsPerWeight(deposits[k]);
            if (!(hits > 0.0) || !(deposits[k].decays > 0.0)) continue;
            counts += hits;
            perDecay += hits / deposits[k].decays;
            ++reaching;
        }
        if (reaching > 0) {
            counts /= reaching;
            perDecay /= reaching;
        }
        if (counts >= 100.0 || pilot == c.maxDecays) break;
    }
    if (!(perDecay > 0.0)) {
        throw FitError(
            "decays = \"auto\": the simulation at the start values puts no counts in the window "
            "with " +
            std::to_string(c.maxDecays) + " decays (max_decays); check the window and the deck");
    }
    double needed = wanted * state.window.total / perDecay;
    const double magnitude = std::pow(10.0, std::floor(std::log10(needed)) - 1.0);
    needed = std::max(1000.0, std::ceil(needed / magnitude) * magnitude);
    std::ostringstream note;
    if (needed > c.maxDecays) {
        state.decays = c.maxDecays;
        note << "auto, capped by max_decays: the simulated counts in the window are about "
             << std::round(10.0 * perDecay * c.maxDecays / state.window.total) / 10.0
             << " times the measured ones, not " << wanted;
    } else {
        state.decays = static_cast<int>(needed);
        note << "auto: the simulated counts in the window are at least " << wanted
             << " times the measured ones";
    }
    result.decaysNote = note.str();
    if (state.notice)
        state.notice("decays = " + std::to_string(state.decays) + " (" + result.decaysNote + ")");
}

std::string stopReason(nlopt::result result, int cap)
{
    switch (result) {
    case nlopt::MAXEVAL_REACHED:
        return "stopped at the cap of " + std::to_string(cap) +
               " evaluations before converging (raise max_evaluations)";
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

/// The deviance a correct model gives at the best values, with the templates' noise through
/// the response: the variance of each deposit bin is the sum of its hits' squared weights, each
/// nuclide's times its amplitude squared (their transports are independent samples of their
/// own lines).
GoodnessOfFit goodnessAt(FitState& state, const std::vector<double>& best,
                         const std::vector<double>& amplitudes, const FitResult& result, int fitted)
{
    const std::vector<Deposits>& deposits = depositsAt(state, best, state.config.seed);
    std::vector<double> variance;
    for (std::size_t k = 0; k < deposits.size(); ++k) {
        const std::vector<double>& squares = deposits[k].countsSquared;
        if (variance.size() < squares.size()) variance.resize(squares.size(), 0.0);
        const double a2 = amplitudes[k] * amplitudes[k];
        for (std::size_t i = 0; i < squares.size(); ++i) variance[i] += a2 * squares[i];
    }
    std::vector<double> pairWeights;
    for (double mu : result.expected) pairWeights.push_back(mu > 0.0 ? 1.0 / mu : 0.0);
    const MeasuredWindow window = correctedWindow(state, best);
    const ResponseVariances v = responseVariances(variance, deposits.front().binWidth,
                                                  responseAt(state.config, deposits.front(), best),
                                                  window.low, window.high, pairWeights);
    const TemplateNoise noise{v.channels, v.window, v.pairs};
    return goodnessOfFit(result.deviance, result.expected, noise, fitted);
}

/// The Monte Carlo part: the same fit with other seeds, from the best values; the spread of
/// the values, and of the derived values, over them and the fit itself.
std::vector<double> refitWithOtherSeeds(FitState& state, const std::vector<double>& x,
                                        const std::vector<double>& derived, FitResult& result)
{
    const FitConfig& c = state.config;
    if (c.mcSeeds < 1) return {};
    std::vector<std::vector<double>> values(x.size()), others(derived.size());
    for (std::size_t i = 0; i < x.size(); ++i) values[i].push_back(result.parameters[i].best);
    for (std::size_t q = 0; q < derived.size(); ++q) others[q].push_back(derived[q]);
    for (int k = 1; k <= c.mcSeeds; ++k) {
        const std::uint32_t seed = c.seed + static_cast<std::uint32_t>(k);
        const Minimum m = minimise(
            state, x, seed, "refit " + std::to_string(k) + " of " + std::to_string(c.mcSeeds));
        const std::vector<double> refit = fromUnit(c, m.x);
        for (std::size_t i = 0; i < x.size(); ++i) values[i].push_back(refit[i]);
        const Evaluation e = evaluate(state, refit, seed);
        const std::vector<double> d = derivedAt(state, e.shapes, e.amplitudes.values);
        for (std::size_t q = 0; q < derived.size(); ++q) others[q].push_back(d[q]);
    }
    for (std::size_t i = 0; i < x.size(); ++i) result.parameters[i].sigmaMc = spread(values[i]);
    std::vector<double> mc;
    for (const std::vector<double>& v : others) mc.push_back(spread(v));
    return mc;
}

/// The best values' parameter rows, from the search and the curvature.
void parameterResults(const FitConfig& c, const std::vector<double>& x, const Curvature& k,
                      FitResult& result)
{
    const std::vector<double> best = fromUnit(c, x);
    result.parameters.resize(best.size());
    for (std::size_t i = 0; i < best.size(); ++i) {
        const FitParameter& p = c.parameters[i];
        ParameterResult& r = result.parameters[i];
        r.best = best[i];
        r.sigmaStat = k.sigma[i] * (p.max - p.min);
        r.curvatureFailed = k.failed[i];
        r.atBound = x[i] < 1e-3 || x[i] > 1.0 - 1e-3;
    }
}

/// The correlations as reported: of the parameters alone for the deck's own nuclide without a
/// background (as the scale is then), else of every fitted value.
void correlationResults(const FitConfig& c, const Curvature& k, FitResult& result)
{
    const Ties t = tiesOf(c);
    const bool whole = !c.nuclides.empty() || c.background == FitBackground::flat;
    std::vector<std::string> names;
    for (const FitParameter& p : c.parameters) names.push_back(p.name);
    if (whole) {
        for (std::size_t j = 0; j < t.free; ++j)
            for (std::size_t q = 0; q < t.column.size(); ++q)
                if (t.column[q] == j && t.base[q] == q)
                    names.push_back(c.nuclides.empty() ? std::string("scale") : c.nuclides[q].name);
        if (c.background == FitBackground::flat) names.push_back("background");
    }
    result.correlationNames = names;
    result.correlation.assign(names.size(), std::vector<double>(names.size()));
    for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t j = 0; j < names.size(); ++j)
            result.correlation[i][j] = k.correlation[i][j];
}

/// The nuclides' rows, the recovery and the background from the derived values with their
/// statistical and Monte Carlo parts.
void nuclideResults(const FitState& state, const Evaluation& e, const std::vector<double>& derived,
                    const std::vector<double>& stat, const std::vector<double>& mc,
                    FitResult& result)
{
    const FitConfig& c = state.config;
    const Ties t = tiesOf(c);
    const std::vector<double> a = nuclideAmplitudes(state, e.shapes, e.amplitudes.values);
    const std::size_t n = a.size();
    const std::vector<std::string> names = fitNuclideNames(c);
    auto mcOf = [&](std::size_t q) {
        return mc.empty() ? std::optional<double>() : std::optional<double>(mc[q]);
    };
    for (std::size_t k = 0; k < n; ++k) {
        NuclideResult r;
        r.name = names[k];
        if (!c.nuclides.empty()) r.tiedTo = c.nuclides[k].ratioTo;
        r.known = t.tracer == k;
        r.amplitude = a[k];
        r.efficiency =
            e.shapes.decays[k] > 0.0 ? sum(e.shapes.templates[k]) / e.shapes.decays[k] : 0.0;
        r.counts = derived[k];
        r.countsSigma = std::hypot(stat[k], mcOf(k).value_or(0.0));
        r.atZero = e.amplitudes.atZero[t.column[k]];
        if (std::isfinite(derived[n + k])) {
            r.activity = derived[n + k];
            r.activitySigmaStat = r.known ? 0.0 : stat[n + k];
            if (!mc.empty()) r.activitySigmaMc = r.known ? 0.0 : mc[n + k];
        }
        result.nuclides.push_back(r);
    }
    if (std::isfinite(derived[2 * n])) {
        result.recovery = derived[2 * n];
        result.recoverySigma = std::hypot(stat[2 * n], mcOf(2 * n).value_or(0.0));
    }
    if (std::isfinite(derived[2 * n + 1])) {
        result.background = derived[2 * n + 1];
        result.backgroundSigma = std::hypot(stat[2 * n + 1], mcOf(2 * n + 1).value_or(0.0));
        result.backgroundAtZero = e.amplitudes.atZero.back();
    }
    const NuclideResult& first = result.nuclides.front();
    result.scale = first.amplitude;
    result.efficiency = first.efficiency;
    if (c.nuclides.empty() && first.activity) {
        result.activity = first.activity;
        result.activitySigmaStat = first.activitySigmaStat;
        result.activitySigmaMc = first.activitySigmaMc;
    }
}

}  // namespace

std::vector<std::vector<AlphaLine>> fitNuclideLines(const FitState& state)
{
    std::vector<std::vector<AlphaLine>> lines;
    for (const std::string& name : fitNuclideNames(state.config)) {
        const std::string nuclide = name.empty() ? state.texts.nuclideName : name;
        lines.push_back(stopsAsFitError("nuclide " + nuclide, [&] {
            return libraryAlphaLines(nuclide, state.texts.libraryPath);
        }));
    }
    return lines;
}

CalibrationSearch autoCalibration(const FitState& state, const std::vector<double>& counts,
                                  const std::vector<double>& stored)
{
    const std::vector<std::vector<AlphaLine>> byNuclide = fitNuclideLines(state);
    std::vector<AlphaLine> lines;
    for (const std::vector<AlphaLine>& l : byNuclide) lines.insert(lines.end(), l.begin(), l.end());
    CalibrationSearchOptions options;
    options.spectrumName = state.config.measured;
    const CalibrationSearch rough = stopsAsFitError(
        "calibration", [&] { return searchCalibration(counts, stored, lines, options); });
    // The peaks sit below their lines by the energy lost on the way out: a short transport of
    // the first nuclide at the start values, on the rough calibration's channels, says by how much.
    FitState pilot = state;
    pilot.cache.clear();
    pilot.progress = nullptr;
    pilot.config.nuclides.resize(std::min<std::size_t>(pilot.config.nuclides.size(), 1));
    for (FitNuclide& n : pilot.config.nuclides) n.ratioTo.clear();
    pilot.decays = std::min(100000, pilot.config.maxDecays);
    const std::vector<double> values = startValues(pilot);
    const Deposits& deposits = depositsAt(pilot, values, pilot.config.seed).front();
    MeasuredWindow all;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        all.low.push_back(calibrationKeV(rough.calibration, static_cast<double>(i)));
        all.high.push_back(calibrationKeV(rough.calibration, static_cast<double>(i + 1)));
    }
    const std::vector<double> simulated =
        expectedCounts(deposits, responseAt(pilot.config, deposits, values), all);
    options.peakShift = simulatedPeakShift(simulated, rough.calibration, byNuclide.front());
    return stopsAsFitError("calibration",
                           [&] { return searchCalibration(counts, stored, lines, options); });
}

FitResult runFit(FitState& state)
{
    const FitConfig& c = state.config;
    for (const FitParameter& p : c.parameters)
        if (p.energy.empty()) parameterPlace(state.texts, p);  // every parameter is there
    if (c.scale == FitScale::activity &&
        (!state.window.liveTime || !(*state.window.liveTime > 0.0))) {
        throw FitError(
            "scale = \"activity\" needs the measured spectrum's live time, and it has none");
    }
    FitResult result;
    std::vector<double> start = startValues(state);
    for (std::size_t i = 0; i < start.size(); ++i) {
        const FitParameter& p = c.parameters[i];
        start[i] = (start[i] - p.min) / (p.max - p.min);
    }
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
    const Evaluation e = evaluate(state, best, c.seed);
    const std::vector<double>& free = e.amplitudes.values;
    result.deviance = e.amplitudes.deviance;
    result.expected = linearExpectation(columnsOf(state, e.shapes), free);
    const std::vector<double> amplitudes = nuclideAmplitudes(state, e.shapes, free);
    {
        const std::vector<Deposits>& deposits = depositsAt(state, best, c.seed);
        for (std::size_t k = 0; k < deposits.size(); ++k)
            result.simulatedCounts += sum(e.shapes.templates[k]) * hitsPerWeight(deposits[k]);
    }
    const int fitted = static_cast<int>(c.parameters.size() + free.size());
    result.ndf = static_cast<int>(state.window.counts.size()) - fitted;
    result.goodness = goodnessAt(state, best, amplitudes, result, fitted - 1);
    const EditedTexts bestTexts = textsWith(state.texts, c.parameters, best, state.decays);
    result.bestDeck = bestTexts.deck;
    result.bestDetector = bestTexts.detector;

    Surface surface{state, c.seed, {}};
    const Curvature curved = curvature(surface, main.x, free);
    parameterResults(c, main.x, curved, result);
    correlationResults(c, curved, result);
    const std::vector<double> derived = derivedAt(state, e.shapes, free);
    const std::vector<double> stat = derivedSigmas(surface, curved, free);
    const std::vector<double> mc = refitWithOtherSeeds(state, main.x, derived, result);
    nuclideResults(state, e, derived, stat, mc, result);
    for (ParameterResult& r : result.parameters)
        r.sigma = std::hypot(r.sigmaStat, r.sigmaMc.value_or(0.0));
    result.transports = state.transports;
    return result;
}
