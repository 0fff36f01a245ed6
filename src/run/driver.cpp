// driver.cpp: the run driver, the fixed sequence of phases of one run.
#include <cstdio>

#include "common/fields.h"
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

void printFinish(RunState& run)
{
    writeLine("*** Done");
    const float seconds = static_cast<float>(cpuTime() - run.cpuTimeStart);
    FormattedLine line;
    addText(line, "CPU time: ");
    addF(line, seconds, 10, 4);
    addText(line, " s (");
    addF(line, seconds / 60.0f, 10, 4);
    addText(line, " min)");
    writeLine(line);
}

}  // namespace

int runSimulation(RunState& run)
{
    run.cpuTimeStart = cpuTime();
    printBanner();
    // The deck, the detector file and the simulation phases follow here.
    printFinish(run);
    std::fflush(stdout);
    return 0;
}
