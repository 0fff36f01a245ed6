// stop.h: the one way a run ends on a fatal condition, and the message forms it uses.
#pragma once

#include <string>
#include <string_view>

/// Ends the run: `text` as one line on standard error, exit status 1. Standard output is
/// flushed first, and files already written stay. On a thread that unwinds stops (a worker of
/// a parallel run, a fuzz harness), throws RunStopped instead, and the caller decides.
[[noreturn]] void stopRun(std::string_view text);
/// Ends the run without a text (after a message that was already printed), exit status 1.
[[noreturn]] void stopRunQuietly();
/// "ERROR (IERR nnn): message"
std::string errorText(int number, std::string_view message);
/// "WARNING (IWARN nnn): message"
std::string warningText(int number, std::string_view message);

/// A stop raised on a thread that unwinds: its text (empty for a quiet stop).
struct RunStopped {
    std::string text;
    bool quiet = false;
};

/// While one of these lives, stops on this thread throw RunStopped instead of ending the
/// process. A worker must not end the process under the others' feet, and the run has to
/// print what came before the stop in its place first.
struct StopUnwinding {
    StopUnwinding();
    ~StopUnwinding();
    StopUnwinding(const StopUnwinding&) = delete;
    StopUnwinding& operator=(const StopUnwinding&) = delete;
    bool previous;
};

/// Ends the process after a stop: the text on standard error (none when quiet), exit status 1.
/// What a parallel run calls once the work before the stop has been printed.
[[noreturn]] void endRun(const RunStopped& stop);

/// Called by endRun before the process ends, instead of exit(1); a run spread over MPI ranks
/// sets it so that the whole job ends. Null: exit.
using StopHook = void (*)(int status);
void setStopHook(StopHook hook);
