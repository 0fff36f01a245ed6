// stop.cpp: the one way a run ends on a fatal condition.
#include "common/stop.h"

void stopRun(std::string_view text) { throw RunError{std::string(text), false}; }

void stopRunQuietly(std::string_view printed) { throw RunError{std::string(printed), true}; }

std::string errorText(int number, std::string_view message)
{
    return "ERROR (IERR " + std::to_string(number) + "): " + std::string(message);
}

std::string warningText(int number, std::string_view message)
{
    return "WARNING (IWARN " + std::to_string(number) + "): " + std::string(message);
}
