// run_state.h: every record of one run, owned by the run driver and passed by reference.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "common/console.h"
#include "common/csda_ranges.h"
#include "common/decay.h"
#include "common/decay_data.h"
#include "common/random.h"
#include "common/records.h"
#include "common/run_parameters.h"
#include "common/tally.h"

struct RunState {
    RunOptions options;
    LineSink console;   // where the run's lines go (none unless the caller gives a target)
    RecordReader deck;  // standard input, read record by record
    // What the run is: read before the decays, read-only while they run.
    RunParameters params;
    DeckMaterials materials;
    EstimateRequest estimate;
    DetectorParameters detector;
    NuclideLibrary library;
    PhotoelectricTable photo;
    Switches switches;
    SourceTables source;
    DecayGeometry geometry;
    FirstElements firstElements;
    RangeTables rangeTables;  // --range-tables: made before the decays, never sent between ranks
    // What the decays add up (all streams merged), and how far they got.
    Tally tally;
    RunSums sums;
    DepositHistogram deposits;  // asked for by RunOptions::depositBinWidth
    DecayCounters counters;
    // The main stream: seeded at the two seeding points; it draws everything of a run that is
    // not cut into chunks.
    RandomStream rng;
    std::array<std::uint32_t, 2> seed{};
    int totalDecaysAsRead = 1;         // as read, before the position step lowers it
    float solidAngleFraction = -1.0f;  // -1: no estimate was made
    float solidAngleFractionError = 0.0f;
    std::FILE* summaryFile = nullptr;
    std::FILE* trackingFile = nullptr;  // tracking.dat while it is open
    bool pathsTracked = false;          // the decays keep electron paths for tracking.dat
    double cpuTimeStart = 0.0;          // s
};
