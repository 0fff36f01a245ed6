// fit_transports.cpp: the fit's transports, run in-process, and the cache that spares an
// evaluation the transport when only the response or the energies changed.
#include <algorithm>
#include <filesystem>
#include <sstream>

#include "common/data_files.h"
#include "common/random.h"
#include "common/run_state.h"
#include "fitting/fit_errors.h"
#include "fitting/fit_internals.h"
#include "input/deck.h"
#include "input/detector_file.h"
#include "library/nuclide_library.h"
#include "library/photon_data.h"
#include "parallel/chunked_decays.h"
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
std::string dataFileIn(const std::filesystem::path& folder, const std::string& name,
                       const LineSink& console)
{
    std::error_code ec;
    if (!folder.empty() && std::filesystem::is_regular_file(folder / name, ec))
        return (folder / name).string();
    return locateDataFile(name, console);
}

/// The transport of simulateDeposits, its lines to `console`.
Deposits transportDeposits(const std::string& deckText,
                           const std::map<std::string, double>& detectorValues, std::uint32_t seed,
                           int threads, double binWidth, bool rangeTables, bool weighted,
                           const std::filesystem::path& dataFolder, const LineSink& console)
{
    RunState run;
    run.console = console;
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
    for (const auto& [name, value] : detectorValues) applyDetectorValue(run.detector, name, value);
    // The transport draws no tails, so its random numbers do not depend on the response.
    run.detector.totalFraction = 0.0f;
    seedFromClock(run.rng, run.seed, run.options.fixedSeed);
    run.library = loadLibrary(run.params.nuclideName, run.params.libraryFileName, console);
    postProcessLibrary(run.library, run.params, console);
    loadPhotoelectricData(dataFileIn(dataFolder, "photoelAttData.dat", console), run.detector.detZ,
                          run.photo, console);
    prepareMaterials(run.materials, run.detector, dataFileIn(dataFolder, "stopping.dat", console),
                     console);
    run.options.rangeTables = rangeTables;
    if (rangeTables) buildRangeTables(run);
    runDecaysInChunks(run, threads);
    deposits.counts = run.deposits.weights;
    deposits.countsSquared = run.deposits.squaredWeights;
    deposits.decays = run.deposits.decays;
    return deposits;
}

}  // namespace

Deposits simulateDeposits(const std::string& deckText,
                          const std::map<std::string, double>& detectorValues, std::uint32_t seed,
                          int threads, double binWidth, bool rangeTables, bool weighted,
                          const std::filesystem::path& dataFolder, const LineSink& console)
{
    // The last line the simulation wrote, besides the caller's targets: a stop after a check of
    // the library says only "STOP", its message is that line.
    std::string lastLine;
    LineReceiver lines;
    lines.line = [&](std::string_view line) {
        lastLine = line;
        if (console.receiver != nullptr && console.receiver->line) console.receiver->line(line);
    };
    if (console.receiver != nullptr) {
        lines.warning = console.receiver->warning;
        lines.progress = console.receiver->progress;
    }
    return stopsAsFitError("simulation", [&] {
        try {
            return transportDeposits(deckText, detectorValues, seed, threads, binWidth, rangeTables,
                                     weighted, dataFolder,
                                     LineSink{console.file, console.buffer, &lines});
        } catch (const RunError& stop) {
            if (stop.text != "STOP" || lastLine.empty()) throw;
            throw RunError{stop.text + ": " + lastLine, false};
        }
    });
}

namespace fitInternals {

namespace {

// Transports kept: the points of a curvature stencil that share a transport meet again.
constexpr std::size_t cachedTransports = 8;

}  // namespace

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
    LineReceiver simulation;
    simulation.line = state.simulationLine;
    const LineSink console = state.simulationLine ? receiverSink(simulation) : noLines;
    std::vector<Deposits> deposits;
    for (const std::string& nuclide : fitNuclideNames(c)) {
        const std::string nuclideDeck =
            nuclide.empty()
                ? deck
                : textsWith(state.texts, c.parameters, values, state.decays, nuclide).deck;
        deposits.push_back(simulateDeposits(nuclideDeck, detectorValues, seed, c.threads,
                                            c.depositBin, c.rangeTables, true, state.folder,
                                            console));
        ++state.transports;
    }
    if (state.cache.size() >= cachedTransports) state.cache.pop_back();
    state.cache.insert(state.cache.begin(), {k, std::move(deposits)});
    return state.cache.front().second;
}

}  // namespace fitInternals
