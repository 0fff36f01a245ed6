// stop.cpp: the one way a run ends on a fatal condition.
#include "common/stop.h"

#include <cstdio>
#include <cstdlib>

namespace {

StopHook stopHook = nullptr;

}  // namespace

void setStopHook(StopHook hook) { stopHook = hook; }

void endRun(const RunError& error)
{
    std::fflush(stdout);
    if (!error.quiet) {
        std::fwrite(error.text.data(), 1, error.text.size(), stderr);
        std::fputc('\n', stderr);
    }
    std::fflush(stderr);
    if (stopHook != nullptr) stopHook(1);
    // A failure must not look like success to the scripts that run the program.
    std::exit(1);
}

void stopRun(std::string_view text) { throw RunError{std::string(text), false}; }

void stopRunQuietly() { throw RunError{{}, true}; }

std::string errorText(int number, std::string_view message)
{
    return "ERROR (IERR " + std::to_string(number) + "): " + std::string(message);
}

std::string warningText(int number, std::string_view message)
{
    return "WARNING (IWARN " + std::to_string(number) + "): " + std::string(message);
}
