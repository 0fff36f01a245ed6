// stop.cpp: the one way a run ends on a fatal condition.
#include "common/stop.h"

#include <cstdio>
#include <cstdlib>

namespace {

thread_local bool unwinding = false;
StopHook stopHook = nullptr;

[[noreturn]] void endProcess()
{
    std::fflush(stdout);
    std::fflush(stderr);
    if (stopHook != nullptr) stopHook(1);
    // A failure must not look like success to the scripts that run the program.
    std::exit(1);
}

}  // namespace

StopUnwinding::StopUnwinding() : previous(unwinding) { unwinding = true; }
StopUnwinding::~StopUnwinding() { unwinding = previous; }

void setStopHook(StopHook hook) { stopHook = hook; }

void endRun(const RunStopped& stop)
{
    std::fflush(stdout);
    if (!stop.quiet) {
        std::fwrite(stop.text.data(), 1, stop.text.size(), stderr);
        std::fputc('\n', stderr);
    }
    endProcess();
}

void stopRun(std::string_view text)
{
    if (unwinding) throw RunStopped{std::string(text), false};
    endRun(RunStopped{std::string(text), false});
}

void stopRunQuietly()
{
    if (unwinding) throw RunStopped{{}, true};
    endProcess();
}

std::string errorText(int number, std::string_view message)
{
    return "ERROR (IERR " + std::to_string(number) + "): " + std::string(message);
}

std::string warningText(int number, std::string_view message)
{
    return "WARNING (IWARN " + std::to_string(number) + "): " + std::string(message);
}
