// stop.cpp: the one way a run ends on a fatal condition.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "run/run.h"

void stopRun(std::string_view text)
{
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    // A failure must not look like success to the scripts that run the program.
    std::exit(1);
}

void stopRunQuietly()
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(1);
}

std::string errorText(int number, std::string_view message)
{
    return "ERROR (IERR " + std::to_string(number) + "): " + std::string(message);
}

std::string warningText(int number, std::string_view message)
{
    return "WARNING (IWARN " + std::to_string(number) + "): " + std::string(message);
}
