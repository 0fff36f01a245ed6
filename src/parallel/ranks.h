// ranks.h: a run spread over the ranks of an MPI job. Rank 0 reads the deck and every file,
// prints and writes; the other ranks follow the chunks of decays it deals them. Without MPI
// in the build (the default) there is one rank and these do nothing.
#pragma once

#include <stdexcept>
#include <string>

#include "common/run_state.h"

/// A failure of the job's own machinery on one rank (the MPI library, a message that cannot be
/// read), not of the run: the program reports it and ends every rank with abortRanks.
struct RankFailure : std::runtime_error {
    RankFailure(int rank, int ranks, const std::string& what)
        : std::runtime_error(what), rank(rank), ranks(ranks)
    {}
    int rank = 0;
    int ranks = 1;
};

/// Starts MPI when the build has it; returns this process's rank (0 without MPI). Only rank 0
/// reads the deck and prints; the others follow the chunks they are dealt and have no console.
int startRanks(int& argc, char**& argv);
/// More than one rank: the decays are spread over them.
bool runsOnRanks();
/// Ends the job's MPI side. `releaseOthers`: rank 0 after its run, when the other ranks wait
/// for its word; after an early end (a bad option, --help) every rank ends on its own.
void finishRanks(bool releaseOthers);

/// After a stop, before the process ends: rank 0 between the decays tells the waiting ranks to
/// end; a stop anywhere else aborts the whole job. Nothing without MPI, or before startRanks.
void endRanksAfterStop(int status);
/// Ends every rank of the job at once (after a RankFailure).
[[noreturn]] void abortRanks(int status);

/// The side of a rank other than 0: waits for the decays of the run rank 0 reads, follows the
/// chunks it is dealt on its threads and returns the exit status.
int serveRanks();

/// Rank 0: the run's decays in chunks dealt to every rank as they ask for work, each running
/// `threads` threads (0: every core); the results merged in chunk order, so that the output is
/// the same as runDecaysInChunks gives with any number of threads.
void runDecaysOnRanks(RunState& run, int threads);
