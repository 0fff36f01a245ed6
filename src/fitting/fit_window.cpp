// fit_window.cpp: the measured window, the simulation's expected counts in its channels at some
// values, and the Poisson deviance between them.
#include <algorithm>
#include <cmath>

#include "fitting/fit_errors.h"
#include "fitting/fit_internals.h"
#include "spectrum/spectrum.h"

// Builds the measured window: channel i runs from calibrationKeV(i) to calibrationKeV(i + 1), and
// it is kept when the midpoint of those edges lies in [low, high). A channel centred exactly on
// high is therefore left out. Every channel is checked for a rising calibration, whether it is
// kept or not. Because the edges rise, the centres rise too, so the kept channels form one
// unbroken run that starts at firstChannel.
MeasuredWindow measuredWindow(const std::vector<double>& counts,
                              const std::vector<double>& calibration,
                              std::optional<double> liveTime, double low, double high,
                              const std::string& source)
{
    // With fewer than two calibration entries no channel edges can be computed, so the fit stops
    // here with a message that points to the 'calibration' key.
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
        // The negated comparison also rejects NaN edges, which a plain b <= a test would let
        // through.
        if (!(b > a))
            throw FitError(source + ": the energy calibration does not rise at channel " +
                           std::to_string(i));
        const double centre = 0.5 * (a + b);
        if (centre < low || centre >= high) continue;
        // Only the first kept channel sets firstChannel, because started stays true from then on.
        if (!started) w.firstChannel = i;
        started = true;
        w.low.push_back(a);
        w.high.push_back(b);
        w.counts.push_back(counts[i]);
        w.total += counts[i];
    }
    if (w.counts.empty())
        throw FitError(source + ": key 'window_keV' holds no channel of the measured spectrum");
    // The total must be positive. The negated test also rejects a NaN total, so the fit never runs
    // on a window without counts.
    if (!(w.total > 0.0))
        throw FitError(source + ": key 'window_keV' holds no counts of the measured spectrum");
    return w;
}

std::vector<double> expectedCounts(const Deposits& deposits, const ResponseParameters& response,
                                   const MeasuredWindow& window)
{
    const double width = deposits.binWidth;
    // The fine grid starts one bin below the bin that holds the window's lowest edge, but never
    // below bin 0. It ends two bins past the highest edge, so the response is only evaluated just
    // around the window. Example: width 1 keV and a window of 4000 to 6000 keV give first = 3999
    // and end = 6002.
    const std::size_t first =
        static_cast<std::size_t>(std::max(0.0, std::floor(window.low.front() / width) - 1.0));
    const std::size_t end = static_cast<std::size_t>(std::ceil(window.high.back() / width) + 2.0);
    const std::vector<double> fine = applyResponse(deposits.counts, width, response, first, end);
    std::vector<double> expected(window.low.size());
    for (std::size_t c = 0; c < expected.size(); ++c) {
        // Each measured channel collects the fine counts between its own edges. The fine
        // spectrum's first bin starts at first * width keV, which countsBetween needs in order to
        // place it.
        expected[c] = countsBetween(fine, static_cast<double>(first) * width, width, window.low[c],
                                    window.high[c]);
    }
    return expected;
}

// Sums 2 [mu - n + n ln(n / mu)] over the channels, so expected must have at least as many entries
// as measured. A channel with n = 0 adds 2 mu, the limit of the formula as n goes to 0. Example: n
// = 4 and mu = 2 give 2 (2 - 4 + 4 ln 2) ≈ 1.545.
double poissonDeviance(const std::vector<double>& measured, const std::vector<double>& expected)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < measured.size(); ++i) {
        // Flooring mu at leastExpectation keeps the log finite when the template predicts nothing
        // in a channel that has counts.
        const double mu = std::max(expected[i], leastExpectation);
        const double n = measured[i];
        sum += mu - n + (n > 0.0 ? n * std::log(n / mu) : 0.0);
    }
    return 2.0 * sum;
}

// Takes offset and gain from the parameters whose energy field names them; if several do, the last
// one wins. It then moves the window's keV edges, while counts, total and live time are copied
// unchanged.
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
        // Example: a window of 5000 to 5400 keV has centre 5200. With gain 1.001 and offset 2, the
        // edge at 5000 moves to 2 + 5200 + 1.001 × (−200) = 5001.8 keV.
        w.low[c] = offset + centre + gain * (w.low[c] - centre);
        w.high[c] = offset + centre + gain * (w.high[c] - centre);
    }
    return w;
}

namespace fitInternals {

/// The response at `values`: the detector file's, with the fitted response values.
ResponseParameters responseAt(const FitConfig& config, const Deposits& deposits,
                              const std::vector<double>& values)
{
    // Starts from the detector file's response. Only parameters whose detectorValue passes
    // isResponseValue override it, in parameter order, so a later parameter with the same name
    // wins.
    ResponseParameters response = deposits.detectorFileResponse;
    for (std::size_t i = 0; i < config.parameters.size(); ++i) {
        const std::string& name = config.parameters[i].detectorValue;
        if (!name.empty() && isResponseValue(name)) applyResponseValue(response, name, values[i]);
    }
    return response;
}

Shapes shapesAt(FitState& state, const std::vector<double>& values, std::uint32_t seed)
{
    // depositsAt must return at least one set, because the response is taken from the first set's
    // detector file.
    const std::vector<Deposits>& deposits = depositsAt(state, values, seed);
    const MeasuredWindow window = correctedWindow(state, values);
    const ResponseParameters response = responseAt(state.config, deposits.front(), values);
    Shapes s;
    for (const Deposits& d : deposits) {
        // Every template uses the same corrected window and response, one template per deposits
        // set, in the order depositsAt returns them.
        s.templates.push_back(expectedCounts(d, response, window));
        s.decays.push_back(d.decays);
    }
    for (std::size_t c = 0; c < window.low.size(); ++c)
        s.widths.push_back(window.high[c] - window.low[c]);
    return s;
}

}  // namespace fitInternals
