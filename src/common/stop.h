// stop.h: the one way a run ends on a fatal condition, and the message forms it uses.
#pragma once

#include <string>
#include <string_view>

/// A fatal condition: the reason a run cannot go on. Library code throws it (through stopRun)
/// and never ends the process itself; each program's main, or the browser page's entry points,
/// print it and choose the exit status.
struct RunError {
    std::string text;    // the one line for standard error; empty for a quiet stop
    bool quiet = false;  // the message was printed already (on standard output), no text follows
};

/// Throws RunError{text}: the run ends with `text` as one line on standard error.
[[noreturn]] void stopRun(std::string_view text);
/// Throws a quiet RunError: the run ends without a text, after a message already printed.
[[noreturn]] void stopRunQuietly();
/// "ERROR (IERR nnn): message"
std::string errorText(int number, std::string_view message);
/// "WARNING (IWARN nnn): message"
std::string warningText(int number, std::string_view message);

/// For a program's main: ends the process after a stop. Standard output is flushed first (so
/// that what the run printed before the stop stays in place and files already written stay),
/// then the text goes to standard error (none when quiet), exit status 1.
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

/// Called by endRun before the process ends, instead of exit(1); a run spread over MPI ranks
/// sets it so that the whole job ends. Null: exit.
using StopHook = void (*)(int status);
void setStopHook(StopHook hook);
