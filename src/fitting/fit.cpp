// fit.cpp: the fit of deck and detector values to a measured spectrum.
#include "fitting/fit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <numeric>
#include <sstream>

#include <nlopt.hpp>

#include "common/random.h"
#include "common/run_state.h"
#include "common/stop.h"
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

/// Where a detector value stands in the detector file: record and field (from 1).
struct DetectorSlot {
    const char* name;
    const char* record;
    int field;
};
constexpr DetectorSlot detectorSlots[] = {
    {"detRadius", "2", 1},     {"detFwhm", "3", 1},      {"lambda1", "4", 1},         {"lambda2", "4", 2},
    {"lambda3", "4", 3},       {"totalFraction", "5", 1}, {"slowFraction", "5", 2}, {"slowestFraction", "5", 3},
    {"detDeadLayer", "6", 1},  {"detThick", "8", 1},
};

const DetectorSlot& detectorSlot(const std::string& name)
{
    for (const DetectorSlot& slot : detectorSlots)
        if (name == slot.name) return slot;
    throw FitError("unknown detector value '" + name + "'");
}

std::string trimmed(const std::string& text)
{
    const std::size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string readWholeFile(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    if (!in) throw FitError("cannot open detector file \"" + name + "\"");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

/// Runs `body` with fatal stops turned into FitError, prefixed with `what`.
template <typename Body>
auto unwindingStops(const std::string& what, Body body)
{
    try {
        return body();
    } catch (const RunError& stop) {
        throw FitError(what + ": " + (stop.text.empty() ? std::string("the run stopped") : stop.text));
    }
}

const RecordPlace* findRecord(const std::vector<RecordPlace>& places, const std::string& label)
{
    for (const RecordPlace& place : places)
        if (place.record == label) return &place;
    return nullptr;
}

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

}  // namespace

std::string deckNumber(double value)
{
    char buffer[32];
    for (int digits = 6; digits <= 9; ++digits) {
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
        if (static_cast<float>(std::strtod(buffer, nullptr)) == static_cast<float>(value)) break;
    }
    return buffer;
}

FitTexts traceTexts(const std::string& deckText)
{
    FitTexts texts;
    texts.deck = deckText;
    unwindingStops("deck", [&] {
        RunState run;
        run.options.writeFiles = false;
        std::istringstream in(deckText);
        run.deck.in = &in;
        run.deck.trace = &texts.deckPlaces;
        readEstimateBlock(run.deck, run.params, run.estimate);
        DetectorFile detectorFile;
        detectorFile.reader.trace = &texts.detectorPlaces;
        if (!readMainDeck(run, detectorFile)) throw FitError("deck: it declines the simulation (record M1)");
        texts.detectorFileName = detectorFile.name;
        finishDetectorFile(run.detector, detectorFile);
        texts.libraryFileName = trimmed(run.params.libraryFileName);
        return 0;
    });
    texts.detector = readWholeFile(texts.detectorFileName);
    return texts;
}

std::string replaceValue(const std::string& text, const FieldPlace& place, const std::string& value)
{
    std::size_t start = 0;
    for (int line = 1; line < place.line; ++line) {
        start = text.find('\n', start);
        if (start == std::string::npos) throw FitError("a value's place lies beyond the text");
        ++start;
    }
    std::string result = text;
    result.replace(start + place.column, place.length, value);
    return result;
}

const FieldPlace& parameterPlace(const FitTexts& texts, const FitParameter& p)
{
    const bool detector = !p.detectorValue.empty();
    std::string label;
    int field = p.field;
    if (detector) {
        const DetectorSlot& slot = detectorSlot(p.detectorValue);
        label = slot.record;
        field = slot.field;
    } else {
        label = p.layer != 0 ? "M21 (layer " + std::to_string(p.layer) + " material)" : p.record;
    }
    const RecordPlace* record = findRecord(detector ? texts.detectorPlaces : texts.deckPlaces, label);
    if (record == nullptr) {
        throw FitError("parameter " + p.name + ": the deck does not use record " + p.record +
                       (p.layer != 0 ? " of layer " + std::to_string(p.layer) : std::string()) +
                       " (its answers skip it)");
    }
    if (field < 1 || static_cast<std::size_t>(field) > record->fields.size()) {
        throw FitError("parameter " + p.name + ": record " + p.record + " has " +
                       std::to_string(record->fields.size()) + " fields, not " + std::to_string(field));
    }
    const FieldPlace& place = record->fields[static_cast<std::size_t>(field - 1)];
    if (place.kind != FieldKind::real) {
        throw FitError("parameter " + p.name + ": the field is not a real number (a count, text or answer)");
    }
    if (!place.single) {
        throw FitError("parameter " + p.name + ": the value is not written as a number of its own in the " +
                       (detector ? "detector file" : "deck") + " (a repeat or an empty value); write it out");
    }
    return place;
}

std::string deckWith(const FitTexts& texts, const std::vector<FitParameter>& parameters,
                     const std::vector<double>& values, int decays)
{
    // Replaced from the end of the text backwards, so that the places before stay valid.
    std::vector<std::pair<const FieldPlace*, std::string>> edits;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (parameters[i].detectorValue.empty()) edits.push_back({&parameterPlace(texts, parameters[i]), deckNumber(values[i])});
    }
    const RecordPlace* m28 = findRecord(texts.deckPlaces, "M28");
    if (m28 == nullptr || m28->fields.empty() || !m28->fields[0].single) {
        throw FitError("deck: record M28 (the number of decays) must be written as one number");
    }
    edits.push_back({&m28->fields[0], std::to_string(decays)});
    std::sort(edits.begin(), edits.end(), [](const auto& a, const auto& b) {
        return std::tie(a.first->line, a.first->column) > std::tie(b.first->line, b.first->column);
    });
    std::string deck = texts.deck;
    for (const auto& [place, value] : edits) deck = replaceValue(deck, *place, value);
    return deck;
}

std::string detectorWith(const FitTexts& texts, const std::vector<FitParameter>& parameters,
                         const std::vector<double>& values)
{
    std::vector<std::pair<const FieldPlace*, std::string>> edits;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (!parameters[i].detectorValue.empty()) edits.push_back({&parameterPlace(texts, parameters[i]), deckNumber(values[i])});
    }
    std::sort(edits.begin(), edits.end(), [](const auto& a, const auto& b) {
        return std::tie(a.first->line, a.first->column) > std::tie(b.first->line, b.first->column);
    });
    std::string detector = texts.detector;
    for (const auto& [place, value] : edits) detector = replaceValue(detector, *place, value);
    return detector;
}

Deposits simulateDeposits(const std::string& deckText, const std::map<std::string, double>& detectorValues,
                          std::uint32_t seed, int threads, double binWidth, bool rangeTables)
{
    return unwindingStops("simulation", [&] {
        RunState run;
        run.options.fixedSeed = seed;
        run.options.threads = threads;
        run.options.writeFiles = false;
        run.options.depositBinWidth = static_cast<float>(binWidth);
        std::istringstream in(deckText);
        run.deck.in = &in;
        readEstimateBlock(run.deck, run.params, run.estimate);
        DetectorFile detectorFile;
        if (!readMainDeck(run, detectorFile)) throw FitError("deck: it declines the simulation (record M1)");
        finishDetectorFile(run.detector, detectorFile);
        Deposits deposits;
        deposits.binWidth = run.options.depositBinWidth;
        ResponseParameters& r = deposits.response;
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
        loadPhotoelectricData(run.detector.detZ, run.photo);
        prepareMaterials(run.materials, run.detector);
        run.options.rangeTables = rangeTables;
        if (rangeTables) buildRangeTables(run);
        runDecaysInChunks(run, threads);
        deposits.counts.assign(run.tally.deposits.begin(), run.tally.deposits.end());
        deposits.decays = static_cast<double>(run.counters.decaysDone);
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

/// The simulation's unscaled expectation at the parameter values `values`.
std::vector<double> shapeAt(FitState& state, const std::vector<double>& values, std::uint32_t seed)
{
    const FitConfig& c = state.config;
    std::map<std::string, double> detectorValues;
    const std::string deck = deckWith(state.texts, c.parameters, values, c.decays);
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
        state.cached = simulateDeposits(deck, detectorValues, seed, c.threads, c.depositBin, c.rangeTables);
        state.cachedKey = key.str();
        ++state.transports;
    }
    ResponseParameters response = state.cached.response;
    for (std::size_t i = 0; i < c.parameters.size(); ++i) {
        const std::string& name = c.parameters[i].detectorValue;
        if (!name.empty() && isResponseValue(name)) applyResponseValue(response, name, values[i]);
    }
    return expectedCounts(state.cached, response, state.window);
}

double sum(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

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

struct Minimum {
    std::vector<double> x;  // in units of each parameter's range, from its min
    double deviance = 0.0;
    nlopt::result result = nlopt::FAILURE;
};

Minimum minimise(FitState& state, std::vector<double> x, std::uint32_t seed, bool verbose)
{
    const std::size_t n = x.size();
    struct Context {
        FitState* state;
        std::uint32_t seed;
        bool verbose;
        std::optional<FitError> error;  // NLopt swallows exceptions: the objective's goes here
    } context{&state, seed, verbose, std::nullopt};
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
    opt.set_ftol_abs(1e-3);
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
            ++s.evaluations;
            if (cx.verbose && s.progress != nullptr) {
                std::fprintf(s.progress, "evaluation %d:", s.evaluations);
                for (std::size_t i = 0; i < values.size(); ++i) {
                    std::fprintf(s.progress, " %s=%s", s.config.parameters[i].name.c_str(), deckNumber(values[i]).c_str());
                }
                std::fprintf(s.progress, " deviance=%.3f\n", d);
                std::fflush(s.progress);
            }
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

/// Covariance of the unit parameters and the scale from the curvature of the (unprofiled)
/// deviance: twice the inverse of its Hessian, by central differences. The steps are set so
/// that the deviance rises by about one, as the interval is meant.
struct Curvature {
    std::vector<double> sigma;  // unit parameters, then the scale (relative)
    std::vector<bool> failed;
    std::vector<std::vector<double>> correlation;  // of the unit parameters; empty when singular
};

Curvature curvature(FitState& state, const std::vector<double>& x0, double scale0, std::uint32_t seed)
{
    const std::size_t n = x0.size();
    const std::size_t dim = n + 1;  // the last coordinate: the scale, relative to scale0
    std::map<std::vector<double>, std::vector<double>> shapes;
    auto deviance = [&](std::vector<double> y) {
        std::vector<double> x(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(n));
        for (double& v : x) v = std::clamp(v, 0.0, 1.0);
        auto found = shapes.find(x);
        if (found == shapes.end()) found = shapes.emplace(x, shapeAt(state, fromUnit(state.config, x), seed)).first;
        std::vector<double> mu = found->second;
        for (double& m : mu) m *= scale0 * (1.0 + y[n]);
        return poissonDeviance(state.window.counts, mu);
    };
    std::vector<double> y0(x0);
    y0.push_back(0.0);
    const double d0 = deviance(y0);
    std::vector<double> h(dim, 0.02);
    h[n] = 1.0 / std::sqrt(std::max(state.window.total, 1.0));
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
    // The stencil's centre moves inside the box where the minimum sits at a bound.
    std::vector<double> c = y0;
    for (std::size_t i = 0; i < n; ++i) c[i] = std::clamp(c[i], h[i], 1.0 - h[i]);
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
    // Invert 2 H by Gauss-Jordan with pivoting; a parameter with no upward curvature gets its
    // own diagonal only (and is flagged).
    Curvature result{std::vector<double>(dim, 0.0), std::vector<bool>(dim, false)};
    std::vector<std::vector<double>> a(dim, std::vector<double>(2 * dim, 0.0));
    for (std::size_t i = 0; i < dim; ++i) {
        for (std::size_t j = 0; j < dim; ++j) a[i][j] = 0.5 * H[i][j];
        a[i][dim + i] = 1.0;
    }
    bool singular = false;
    for (std::size_t col = 0; col < dim && !singular; ++col) {
        std::size_t pivot = col;
        for (std::size_t r = col + 1; r < dim; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        if (!(std::fabs(a[pivot][col]) > 1e-300)) {
            singular = true;
            break;
        }
        std::swap(a[pivot], a[col]);
        const double p = a[col][col];
        for (double& v : a[col]) v /= p;
        for (std::size_t r = 0; r < dim; ++r) {
            if (r == col) continue;
            const double f = a[r][col];
            for (std::size_t k = 0; k < 2 * dim; ++k) a[r][k] -= f * a[col][k];
        }
    }
    if (!singular) {
        result.correlation.assign(n, std::vector<double>(n, 0.0));
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                const double norm = std::sqrt(a[i][dim + i] * a[j][dim + j]);
                result.correlation[i][j] = norm > 0.0 ? a[i][dim + j] / norm : std::numeric_limits<double>::quiet_NaN();
            }
        }
    }
    for (std::size_t i = 0; i < dim; ++i) {
        const double variance = singular ? -1.0 : a[i][dim + i];
        if (variance > 0.0 && std::isfinite(variance)) {
            result.sigma[i] = std::sqrt(variance);
        } else {
            result.failed[i] = true;
            result.sigma[i] = H[i][i] > 0.0 ? std::sqrt(2.0 / H[i][i]) : std::numeric_limits<double>::infinity();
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
        } else {
            // Without a start, the value the deck or detector file holds, when inside the bounds.
            const FieldPlace& place = parameterPlace(state.texts, p);
            const std::string& text = p.detectorValue.empty() ? state.texts.deck : state.texts.detector;
            std::size_t start = 0;
            for (int line = 1; line < place.line; ++line) start = text.find('\n', start) + 1;
            float read = 0.0f;
            if (parseRealToken(std::string_view(text).substr(start + place.column, place.length), read) &&
                static_cast<double>(read) >= p.min && static_cast<double>(read) <= p.max) {
                value = static_cast<double>(read);
            }
        }
        x.push_back((value - p.min) / (p.max - p.min));
    }
    return x;
}

}  // namespace

FitResult runFit(FitState& state)
{
    const FitConfig& c = state.config;
    for (const FitParameter& p : c.parameters) parameterPlace(state.texts, p);  // every parameter is there
    FitResult result;
    const Minimum main = minimise(state, startPoint(state), c.seed, true);
    switch (main.result) {
    case nlopt::MAXEVAL_REACHED:
        result.stopReason = "stopped at the cap of " + std::to_string(c.maxEvaluations) +
                            " evaluations before converging (raise max_evaluations)";
        break;
    case nlopt::ROUNDOFF_LIMITED:
        result.stopReason = "stopped where rounding limits further progress";
        break;
    default:
        result.stopReason = "converged";
        break;
    }
    result.evaluations = state.evaluations;
    const std::vector<double> best = fromUnit(c, main.x);
    double scale = 1.0;
    result.deviance = profiledDeviance(state, best, c.seed, &scale);
    result.scale = scale;
    std::vector<double> expected = shapeAt(state, best, c.seed);
    result.efficiency = state.cached.decays > 0.0 ? sum(expected) / state.cached.decays : 0.0;
    for (double& e : expected) e *= scale;
    result.expected = expected;
    result.ndf = static_cast<int>(state.window.counts.size()) - static_cast<int>(c.parameters.size()) - 1;
    result.bestDeck = deckWith(state.texts, c.parameters, best, c.decays);
    result.bestDetector = detectorWith(state.texts, c.parameters, best);
    const double decays = state.cached.decays;

    const Curvature curved = curvature(state, main.x, scale, c.seed);
    result.correlations = curved.correlation;
    result.parameters.resize(best.size());
    for (std::size_t i = 0; i < best.size(); ++i) {
        const FitParameter& p = c.parameters[i];
        ParameterResult& r = result.parameters[i];
        r.best = best[i];
        r.sigmaStat = curved.sigma[i] * (p.max - p.min);
        r.curvatureFailed = curved.failed[i];
        r.atBound = main.x[i] < 1e-3 || main.x[i] > 1.0 - 1e-3;
    }

    // The Monte Carlo part: the same fit with other seeds, from the best values.
    std::vector<std::vector<double>> refits;
    std::vector<double> refitScales;
    for (int k = 1; k <= c.mcSeeds; ++k) {
        const std::uint32_t seed = c.seed + static_cast<std::uint32_t>(k);
        const Minimum m = minimise(state, main.x, seed, false);
        refits.push_back(fromUnit(c, m.x));
        double s = 1.0;
        profiledDeviance(state, refits.back(), seed, &s);
        refitScales.push_back(s);
    }
    auto spread = [](const std::vector<double>& v) {
        if (v.size() < 2) return 0.0;
        const double mean = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
        double ss = 0.0;
        for (double x : v) ss += (x - mean) * (x - mean);
        return std::sqrt(ss / static_cast<double>(v.size() - 1));
    };
    for (std::size_t i = 0; i < best.size(); ++i) {
        std::vector<double> values{best[i]};
        for (const auto& r : refits) values.push_back(r[i]);
        ParameterResult& r = result.parameters[i];
        r.sigmaMc = spread(values);
        r.sigma = std::hypot(r.sigmaStat, r.sigmaMc);
    }
    if (c.scale == FitScale::activity) {
        if (!state.window.liveTime || !(*state.window.liveTime > 0.0)) {
            throw FitError("scale = \"activity\" needs the measured spectrum's live time, and it has none");
        }
        // Expected counts = live time x activity x (simulated counts / simulated decays).
        const double perScale = decays / *state.window.liveTime;
        result.activity = scale * perScale;
        result.activitySigmaStat = curved.sigma[best.size()] * scale * perScale;
        std::vector<double> activities{*result.activity};
        for (double s : refitScales) activities.push_back(s * perScale);
        result.activitySigmaMc = spread(activities);
    }
    result.transports = state.transports;
    return result;
}
