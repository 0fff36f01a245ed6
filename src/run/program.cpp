// program.cpp: how a program's main ends after a stop.
#include "run/program.h"

#include <cstdio>
#include <cstdlib>

#include "parallel/ranks.h"

void endRun(const RunError& error)
{
    std::fflush(stdout);
    if (!error.quiet) {
        std::fwrite(error.text.data(), 1, error.text.size(), stderr);
        std::fputc('\n', stderr);
    }
    std::fflush(stderr);
    endRanksAfterStop(1);
    // A failure must not look like success to the scripts that run the program.
    std::exit(1);
}
