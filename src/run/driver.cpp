// driver.cpp: the run driver, the fixed sequence of phases of one run.
#include "run/driver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/console.h"
#include "common/data_files.h"
#include "common/fields.h"
#include "common/random.h"
#include "common/stop.h"
#include "input/deck.h"
#include "input/detector_file.h"
#include "library/nuclide_library.h"
#include "library/photon_data.h"
#include "output/output.h"
#include "parallel/chunked_decays.h"
#include "parallel/chunked_estimate.h"
#include "parallel/ranks.h"
#include "transport/range_tables.h"
#include "transport/solid_angle.h"
#include "transport/source.h"
#include "transport/stopping.h"

namespace {

void printBanner(const LineSink& console)
{
    // The empty lines are free-form lines without items; the three text lines stand alone.
    writeLine(console, " ");
    writeLine(console, "**** Monte Carlo simulation of alpha particle emission V.4.3 ****");
    writeLine(console, "Monte Carlo alpha spectrometry simulation -- alphasim");
    writeLine(console, "                            VELD");
    writeLine(console, " ");
}

/// Electron path records are kept only when both full tracking and the coincident
/// radiation (lower-case answer) are asked for.
void openTrackingFile(RunState& run)
{
    if (run.params.fullTracking != 1 || run.params.coincidences != 'y') return;
    errno = 0;
    run.trackingFile = std::fopen(pathIn(run.folders.write, "tracking.dat").c_str(), "w");
    if (run.trackingFile == nullptr) {
        const int reason = errno;
        stopRun(std::string("ERROR: cannot create file \"tracking.dat\": ") +
                std::strerror(reason));
    }
    run.pathsTracked = true;
}

/// The per-decay arrays and the spectrum are released once the report is done; the position
/// table stays until the finish.
void releaseDecayArrays(SourceTables& source, Tally& tally)
{
    source.randomthick = {};
    source.randomthickCreated = false;
    tally.energysp = {};
    source.randomradius = {};
    source.randomradiusCreated = false;
}

/// The nuclide library the deck names, in the run's folder, as always; else the copy of that
/// name in the run's data folder (the Python module's) or the shipped one, said on one line as
/// for the physics data files.
NuclideLibrary loadRunLibrary(const RunState& run)
{
    const RunParameters& p = run.params;
    const RunFolders& folders = run.folders;
    const std::string_view name = trimRight(p.libraryFileName);
    if (trimRight(p.nuclideName) != "dummy" && !name.empty()) {
        const std::string located = locateDataFile(name, folders.read, folders.data, run.console);
        if (located != pathIn(folders.read, name).string())
            return loadLibrary(p.nuclideName, located, run.console);
    }
    return loadLibrary(p.nuclideName, p.libraryFileName, run.console, folders.read);
}

/// A run in chunks: asked for with --threads, or spread over the ranks of an MPI job (which
/// must give the same answer as --threads).
bool chunked(const RunState& run) { return run.options.threads.has_value() || runsOnRanks(); }

void printCpuTime(const RunState& run)
{
    const float seconds = static_cast<float>(cpuTime() - run.cpuTimeStart);
    FormattedLine line;
    addText(line, "CPU time: ");
    addF(line, seconds, 10, 4);
    addText(line, " s (");
    addF(line, seconds / 60.0f, 10, 4);
    addText(line, " min)");
    writeLine(run.console, line);
}

}  // namespace

bool startRun(RunState& run)
{
    // Start-up: clock, banner, seed list, presets.
    run.cpuTimeStart = cpuTime();
    printBanner(run.console);
    static_assert(std::tuple_size_v<decltype(run.seed)> == 2,
                  "the generator takes a seed list of two entries");
    run.seed = {};
    run.tally.angleSlotsBacking = {};
    run.tally.angleSlotsSource = {};
    run.solidAngleFraction = -1.0f;
    if (run.deck.in == nullptr) stopRun("ERROR: the run has no input deck");

    if (readEstimateBlock(run.deck, run.params, run.estimate)) {
        // The estimate seeds the generator itself (the first seeding point).
        // The ranks of a parallel job leave the estimate to rank 0's threads.
        const SolidAngleEstimate estimate =
            chunked(run)
                ? estimateSolidAngleInChunks(run.estimate, run.rng, run.seed, run.options.fixedSeed,
                                             run.options.threads.value_or(1), run.console)
                : estimateSolidAngle(run.estimate, run.rng, run.seed, run.options.fixedSeed,
                                     run.console);
        run.solidAngleFraction = estimate.solidAngleFraction;
        run.solidAngleFractionError = estimate.solidAngleFractionError;
    }

    DetectorFile detectorFile;
    if (!readMainDeck(run, detectorFile)) return false;
    finishDetectorFile(run.detector, detectorFile);
    // Second seeding point: after the detector file, before the nuclide library.
    seedFromClock(run.rng, run.seed, run.options.fixedSeed);
    openTrackingFile(run);

    const RunFolders& folders = run.folders;
    run.library = loadRunLibrary(run);
    postProcessLibrary(run.library, run.params, run.console);
    loadPhotoelectricData(
        locateDataFile(photoelectricFileName, folders.read, folders.data, run.console),
        run.detector.detZ, run.photo, run.console);
    prepareMaterials(run.materials, run.detector,
                     locateDataFile("stopping.dat", folders.read, folders.data, run.console),
                     run.console);
    if (run.options.rangeTables) buildRangeTables(run);
    return true;
}

void reportRun(RunState& run)
{
    printRunReport(run, run.folders.write);
    releaseDecayArrays(run.source, run.tally);
}

void finishRun(RunState& run)
{
    printClosingSections(run);

    if (run.source.coordsCreated) {
        run.source.coords = {};
        run.source.coordsCreated = false;
    }
    run.seed = {};
    if (run.summaryFile != nullptr) {
        std::fclose(run.summaryFile);
        run.summaryFile = nullptr;
    }
    if (run.trackingFile != nullptr) {  // normally closed by the coincidence summary
        std::fclose(run.trackingFile);
        run.trackingFile = nullptr;
    }
    writeLine(run.console, "*** Done");
    printCpuTime(run);
}

void runDecaysAsAsked(RunState& run)
{
    if (runsOnRanks()) {
        runDecaysOnRanks(run, run.options.threads.value_or(1));
    } else if (run.options.threads) {
        runDecaysInChunks(run, *run.options.threads);
    } else {
        runDecays(run);
    }
}

int runSimulation(RunState& run)
{
    if (startRun(run)) {
        runDecaysAsAsked(run);
        reportRun(run);
    }
    finishRun(run);
    return 0;
}
