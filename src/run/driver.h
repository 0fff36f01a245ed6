// driver.h: the run driver, the fixed sequence of phases of one run.
#pragma once

#include "common/run_state.h"

/// Runs the whole simulation once: banner, deck, detector, library, decays, report, finish.
/// Returns the exit status of a normal end (0); a fatal condition throws RunError, after the
/// lines printed before it.
int runSimulation(RunState& run);
/// Processor time used by the process, in seconds.
double cpuTime();
