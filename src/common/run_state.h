// run_state.h: every record of one run, owned by the run driver and passed by reference.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "common/console.h"
#include "common/csda_ranges.h"
#include "common/decay.h"
#include "common/decay_data.h"
#include "common/random.h"
#include "common/records.h"
#include "common/run_parameters.h"
#include "common/tally.h"

/// Where a run finds the files its deck names and the physics data files, and where it writes its
/// own files. Empty: the working directory, as the program has it; a program that runs the
/// simulation in-process (the Python module) keeps both apart from its working directory.
struct RunFolders {
    std::filesystem::path read;  // nuclide library, detector file, stopping.dat, photoelAttData.dat
    std::filesystem::path write;  // result files, summary file, lognorm.dat, tracking.dat
    // Physics data, and the nuclide library, searched after `read` and before the installed data
    // folder (empty: none, and the library is the one in `read`).
    std::filesystem::path data;
};

/// Called on the driving thread after each chunk of a chunked run is merged, with the decays
/// followed so far and the run's decays in all. It may throw to end the run there (a caller's
/// cancel); the run's files already written stay.
using ChunkWatch = std::function<void(long long done, long long total)>;

struct RunState {
    RunOptions options;
    LineSink console;  // where the run's lines go (none unless the caller gives a target)
    RunFolders folders;
    ChunkWatch chunkMerged;  // may be empty
    RecordReader deck;       // standard input, read record by record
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
