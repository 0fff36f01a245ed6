// run_state.h: every record of one run, owned by the run driver and passed by reference.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "common/records.h"
#include "library/library.h"
#include "run/run.h"
#include "transport/transport.h"

struct RunState {
    RunOptions options;
    RecordReader deck;  // standard input, read record by record
    RunParameters params;
    DeckMaterials materials;
    EstimateRequest estimate;
    DetectorParameters detector;
    NuclideLibrary library;
    PhotoelectricTable photo;
    Switches switches;
    DecayArrays arrays;
    RunSums sums;
    DecayGeometry geometry;
    DecayCounters counters;
    FirstElements firstElements;
    CascadeState cascade;
    int backscatterCount = 0;
    int totalDecaysAsRead = 1;             // as read, before the position step lowers it
    float solidAngleFraction = -1.0f;      // -1: no estimate was made
    float solidAngleFractionError = 0.0f;
    std::FILE* summaryFile = nullptr;
    std::array<std::uint32_t, 2> seed{};
    double cpuTimeStart = 0.0;             // s
};

/// Runs the whole simulation once: banner, deck, detector, library, decays, report, finish.
/// Returns the exit status of a normal end (0); fatal conditions end the process in stopRun.
int runSimulation(RunState& run);
/// Processor time used by the process, in seconds.
double cpuTime();
