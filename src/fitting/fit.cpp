// fit.cpp: the fit of deck and detector values to a measured spectrum: its start, the
// calibration it can find itself, and the whole fit from the search to the result.
#include "fitting/fit.h"

#include <algorithm>
#include <cmath>

#include "fitting/fit_errors.h"
#include "fitting/fit_internals.h"
#include "library/nuclide_library.h"
#include "spectrum/spectrum.h"

using namespace fitInternals;

// Without [[nuclide]] tables the list holds one empty name, never none at all, and callers such as
// fitNuclideLines read that empty name as the deck's own nuclide.
std::vector<std::string> fitNuclideNames(const FitConfig& config)
{
    if (config.nuclides.empty()) return {std::string()};
    std::vector<std::string> names;
    for (const FitNuclide& n : config.nuclides) names.push_back(n.name);
    return names;
}

std::vector<double> startValues(const FitState& state)
{
    std::vector<double> values;
    for (const FitParameter& p : state.config.parameters) {
        // The midpoint is the last fallback: bounds [0, 10] with no start and no readable value in
        // range give 5.
        double value = 0.5 * (p.min + p.max);
        // An explicit start wins even over a value the texts hold; readParameter has already
        // refused a start outside [min, max].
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

std::vector<std::vector<AlphaLine>> fitNuclideLines(const FitState& state)
{
    std::vector<std::vector<AlphaLine>> lines;
    // An empty name stands for the deck's own nuclide; a library failure comes back as a FitError
    // labelled with the nuclide it was looking for.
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
    // All nuclides' lines go into one list for the peak search, but byNuclide is kept because the
    // peak shift is measured against the first nuclide's lines only.
    const std::vector<std::vector<AlphaLine>> byNuclide = fitNuclideLines(state);
    std::vector<AlphaLine> lines;
    for (const std::vector<AlphaLine>& l : byNuclide) lines.insert(lines.end(), l.begin(), l.end());
    CalibrationSearchOptions options;
    options.spectrumName = state.config.measured;
    // The first search runs with the default options, before any peak shift is known.
    const CalibrationSearch rough = stopsAsFitError(
        "calibration", [&] { return searchCalibration(counts, stored, lines, options); });
    // The peaks sit below their lines by the energy lost on the way out: a short transport of
    // the first nuclide at the start values, on the rough calibration's channels, says by how much.
    FitState pilot = state;
    // The pilot copy gets an empty cache and no progress callback, so its short transport reuses
    // nothing and reports nothing. Only the first nuclide is kept, and its tie is cleared because
    // the nuclide it names may have been dropped. Decays are capped at 100000 or max_decays,
    // whichever is smaller.
    pilot.cache.clear();
    pilot.progress = nullptr;
    pilot.config.nuclides.resize(std::min<std::size_t>(pilot.config.nuclides.size(), 1));
    for (FitNuclide& n : pilot.config.nuclides) n.ratioTo.clear();
    pilot.decays = std::min(100000, pilot.config.maxDecays);
    // The pilot keeps the full parameter list, so these are the same start values runFit will
    // begin from.
    const std::vector<double> values = startValues(pilot);
    // With one nuclide left, front() is its only histogram.
    const Deposits& deposits = depositsAt(pilot, values, pilot.config.seed).front();
    MeasuredWindow all;
    // A window over every channel of the file: channel i runs from the rough calibration at i to
    // the rough calibration at i + 1.
    for (std::size_t i = 0; i < counts.size(); ++i) {
        all.low.push_back(calibrationKeV(rough.calibration, static_cast<double>(i)));
        all.high.push_back(calibrationKeV(rough.calibration, static_cast<double>(i + 1)));
    }
    const std::vector<double> simulated =
        expectedCounts(deposits, responseAt(pilot.config, deposits, values), all);
    // The shift is read from the simulated spectrum on the rough calibration's channels, against
    // the first nuclide's lines.
    options.peakShift = simulatedPeakShift(simulated, rough.calibration, byNuclide.front());
    // The second search uses the same counts, stored calibration and lines; only peakShift differs
    // from the first.
    return stopsAsFitError("calibration",
                           [&] { return searchCalibration(counts, stored, lines, options); });
}

FitResult runFit(FitState& state)
{
    const FitConfig& c = state.config;
    // The result of parameterPlace is discarded. It runs before any transport, so a failure it
    // raises comes before the costly search.
    for (const FitParameter& p : c.parameters)
        if (p.energy.empty()) parameterPlace(state.texts, p);  // every parameter is there
    // The negated test also refuses a NaN live time, not only a zero or negative one.
    if (c.scale == FitScale::activity &&
        (!state.window.liveTime || !(*state.window.liveTime > 0.0))) {
        throw FitError(
            "scale = \"activity\" needs the measured spectrum's live time, and it has none");
    }
    FitResult result;
    std::vector<double> start = startValues(state);
    // The search works in unit coordinates: bounds [0, 10] with a start of 5 give 0.5. fromUnit
    // maps the values back.
    for (std::size_t i = 0; i < start.size(); ++i) {
        const FitParameter& p = c.parameters[i];
        start[i] = (start[i] - p.min) / (p.max - p.min);
    }
    // A fixed count from the configuration is used as it stands; otherwise chooseDecays sets
    // state.decays and may write into result.
    if (c.decays) {
        state.decays = *c.decays;
    } else {
        chooseDecays(state, start, result);
    }
    result.decays = state.decays;
    // The search starts from the unit start values, with the configuration's seed.
    const Minimum main = minimise(state, start, c.seed, "search");
    result.stopReason = stopReason(main.result, c.maxEvaluations);
    result.evaluations = state.evaluations;

    // The best point is evaluated once more to get the shapes and free amplitudes that the results
    // below are built from.
    const std::vector<double> best = fromUnit(c, main.x);
    const Evaluation e = evaluate(state, best, c.seed);
    const std::vector<double>& free = e.amplitudes.values;
    result.deviance = e.amplitudes.deviance;
    result.expected = linearExpectation(columnsOf(state, e.shapes), free);
    const std::vector<double> amplitudes = nuclideAmplitudes(state, e.shapes, free);
    {
        const std::vector<Deposits>& deposits = depositsAt(state, best, c.seed);
        // Each nuclide's template sum times its hitsPerWeight is added up over the nuclides,
        // giving unweighted hits of the same precision.
        for (std::size_t k = 0; k < deposits.size(); ++k)
            result.simulatedCounts += sum(e.shapes.templates[k]) * hitsPerWeight(deposits[k]);
    }
    // The fitted count is the nonlinear parameters plus the free linear amplitudes. For example,
    // 200 channels with 3 parameters and 2 amplitudes give ndf 195; with few channels ndf can go
    // negative.
    const int fitted = static_cast<int>(c.parameters.size() + free.size());
    result.ndf = static_cast<int>(state.window.counts.size()) - fitted;
    result.goodness = goodnessAt(state, best, amplitudes, result, fitted - 1);
    const EditedTexts bestTexts = textsWith(state.texts, c.parameters, best, state.decays);
    result.bestDeck = bestTexts.deck;
    result.bestDetector = bestTexts.detector;

    // The curvature and the derived sigmas use the configuration's seed, so they see the same
    // random numbers as the search.
    Surface surface{state, c.seed, {}};
    const Curvature curved = curvature(surface, main.x, free);
    parameterResults(c, main.x, curved, result);
    correlationResults(c, curved, result);
    const std::vector<double> derived = derivedAt(state, e.shapes, free);
    const std::vector<double> stat = derivedSigmas(surface, curved, free);
    const std::vector<double> mc = refitWithOtherSeeds(state, main.x, derived, result);
    nuclideResults(state, e, derived, stat, mc, result);
    // Statistical and Monte Carlo sigmas are added in quadrature: 3 and 4 give 5. Without refits
    // sigmaMc is empty and the total is the statistical sigma alone.
    for (ParameterResult& r : result.parameters)
        r.sigma = std::hypot(r.sigmaStat, r.sigmaMc.value_or(0.0));
    result.transports = state.transports;
    return result;
}
