// program.h: how a program's main ends after a stop. Only the programs (their mains) end the
// process or write to its standard error; the libraries throw RunError.
#pragma once

#include "common/stop.h"

/// Ends the process after a stop. Standard output is flushed first (so that what the run
/// printed before the stop stays in place and files already written stay), then the text goes
/// to standard error (none when quiet), and the other ranks of an MPI job are ended; exit
/// status 1.
[[noreturn]] void endRun(const RunError& error);

/// A program's main: runs `body` and returns its exit status; a RunError it throws ends the
/// process through endRun.
template <typename Body> int guardedMain(Body&& body)
{
    try {
        return body();
    } catch (const RunError& error) {
        endRun(error);
    }
}
