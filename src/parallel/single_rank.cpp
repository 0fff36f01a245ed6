// single_rank.cpp: the build without MPI has one rank.
#include <cstdlib>

#include "parallel/chunked_decays.h"
#include "parallel/ranks.h"

int startRanks(int&, char**&) { return 0; }
bool runsOnRanks() { return false; }
void finishRanks(bool) {}
void endRanksAfterStop(int) {}
void abortRanks(int status) { std::exit(status); }
int serveRanks() { return 0; }
void runDecaysOnRanks(RunState& run, int threads) { runDecaysInChunks(run, threads); }
