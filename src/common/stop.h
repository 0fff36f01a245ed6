// stop.h: the one way a run ends on a fatal condition, and the message forms it uses.
#pragma once

#include <string>
#include <string_view>

/// A fatal condition: the reason a run cannot go on. Library code throws it (through stopRun)
/// and never ends the process itself; each program's main (run/program.h), or the browser
/// page's entry points, report it and choose the exit status.
struct RunError {
    std::string text;    // the one line for standard error (a quiet stop: the line printed)
    bool quiet = false;  // the message is among the run's console lines already: a program's
                         // main adds nothing on standard error
};

/// Throws RunError{text}: the run ends with `text` as one line on standard error.
[[noreturn]] void stopRun(std::string_view text);
/// Throws a quiet RunError after `printed`, the message, was written as a console line: a
/// program that shows the console adds nothing, one that does not finds the message in `text`.
[[noreturn]] void stopRunQuietly(std::string_view printed);
/// "ERROR (IERR nnn): message"
std::string errorText(int number, std::string_view message);
/// "WARNING (IWARN nnn): message"
std::string warningText(int number, std::string_view message);
