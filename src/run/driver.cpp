// driver.cpp: the run driver, the fixed sequence of phases of one run.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "common/fields.h"
#include "run/deck.h"
#include "run/detector_file.h"
#include "run/random.h"
#include "run/run_state.h"

namespace {

void printBanner()
{
    writeLine("");
    writeLine("**** Monte Carlo simulation of alpha particle emission V.4.3 ****");
    writeLine("Monte Carlo alpha spectrometry simulation -- alphasim");
    writeLine("                            VELD");
    writeLine("");
}

/// Electron path records are kept only when both full tracking and the coincident
/// radiation (lower-case answer) are asked for.
void openTrackingFile(RunState& run)
{
    if (run.params.fullTracking != 1 || run.params.coincidences != 'y') return;
    errno = 0;
    run.cascade.tracking = std::fopen("tracking.dat", "w");
    if (run.cascade.tracking == nullptr) {
        const int reason = errno;
        stopRun(std::string("ERROR: cannot create file \"tracking.dat\": ") + std::strerror(reason));
    }
}

void printCpuTime(const RunState& run)
{
    const float seconds = static_cast<float>(cpuTime() - run.cpuTimeStart);
    FormattedLine line;
    addText(line, "CPU time: ");
    addF(line, seconds, 10, 4);
    addText(line, " s (");
    addF(line, seconds / 60.0f, 10, 4);
    addText(line, " min)");
    writeLine(line);
}

void finishRun(RunState& run)
{
    // Closing reports: the backing-plate report (backingPlate 'y' and coincidences 'y' or
    // alphaTracking 1) and the angular slot table (printAngleSlots 1) are printed here by the
    // run-report operations; they are wired in with the simulation phases.

    if (run.arrays.coordsCreated) {
        run.arrays.coords = {};
        run.arrays.coordsCreated = false;
    }
    run.seed = {};
    if (run.summaryFile != nullptr) {
        std::fclose(run.summaryFile);
        run.summaryFile = nullptr;
    }
    if (run.cascade.tracking != nullptr) {  // normally closed by the coincidence summary
        std::fclose(run.cascade.tracking);
        run.cascade.tracking = nullptr;
    }
    writeLine("*** Done");
    printCpuTime(run);
}

}  // namespace

int runSimulation(RunState& run)
{
    // Start-up: clock, banner, seed list, presets.
    run.cpuTimeStart = cpuTime();
    printBanner();
    static_assert(std::tuple_size_v<decltype(run.seed)> == 2, "the generator takes a seed list of two entries");
    run.seed = {};
    run.cascade.angleSlotsBacking = {};
    run.cascade.angleSlotsSource = {};
    run.solidAngleFraction = -1.0f;
    if (run.deck.in == nullptr) run.deck.in = &std::cin;

    if (readEstimateBlock(run.deck, run.params, run.estimate)) {
        // solid-angle estimate: first seeding point, then the estimate itself, which prints its
        // lines and sets run.solidAngleFraction and run.solidAngleFractionError.
        seedFromClock(run.seed, run.options.fixedSeed);
    }

    DetectorFile detectorFile;
    if (readMainDeck(run, detectorFile)) {
        finishDetectorFile(run.detector, detectorFile);
        // Second seeding point: after the detector file, before the nuclide library.
        seedFromClock(run.seed, run.options.fixedSeed);
        openTrackingFile(run);

        // ---- Simulation phases ----
        // Here, in this order, go: loading the nuclide library, its summary, alpha-yield
        // normalisation and (coincidences 'y' or 'Y') the decay-scheme check, and the
        // photoelectric data of the detector element; the stopping data of every material;
        // the spectrum and the per-decay arrays; the particle sizes (log-normal); the decay
        // positions and the decay loop; the run report with the two late records L1 and L2
        // and the result files; then the release of randomthick, energysp, randomradius and
        // rnumbers. None of them is built yet.
    }

    finishRun(run);
    std::fflush(stdout);
    return 0;
}
