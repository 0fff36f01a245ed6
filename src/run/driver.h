// driver.h: the run driver, the fixed sequence of phases of one run.
#pragma once

#include "common/run_state.h"

/// Runs the whole simulation once: banner, deck, detector, library, decays, report, finish.
/// Returns the exit status of a normal end (0); a fatal condition throws RunError, after the
/// lines printed before it.
int runSimulation(RunState& run);

// The phases of runSimulation, for a caller that runs the decays its own way (the page's
// workers) or looks at the run between them (the Python module): startRun, the decays
// (runDecaysAsAsked), reportRun when startRun said yes, then finishRun.
/// Start-up, the solid-angle estimate, the deck and detector file, the second seeding, the
/// library, the photoelectric data and the materials. False when the deck declines the
/// simulation (record M1).
bool startRun(RunState& run);
/// The decays as the options ask for them: spread over the ranks of an MPI job, in chunks on
/// threads (--threads), or as one stream.
void runDecaysAsAsked(RunState& run);
/// After the decays: the run report, records L1 and L2 with the result files, the per-decay
/// arrays released.
void reportRun(RunState& run);
/// The closing sections, the files closed, "*** Done" and the CPU-time line.
void finishRun(RunState& run);
/// Processor time used by the process, in seconds.
double cpuTime();
