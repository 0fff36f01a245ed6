// library_test_support.h: helpers shared by the library tests (fixture paths, exact-text
// matching of stop messages, standard output of a death-test child).
#pragma once

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "support/run_program.h"
#include "support/stops.h"

inline std::string libraryFixture(const std::string& name)
{
    return std::string(ALPHASIM_FIXTURES) + "/library/" + name;
}

/// A death-test pattern that matches exactly `text` (the whole standard error).
inline std::string exactly(const std::string& text)
{
    std::string pattern = "^";
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

/// Runs `statement` as the program would, in a death-test child with standard output going to
/// `outFile`, and expects exit status 1 with exactly `stderrText` on standard error.
#define EXPECT_STOP(statement, outFile, stderrText)                                                \
    EXPECT_EXIT(                                                                                   \
        {                                                                                          \
            if (std::freopen((outFile).c_str(), "w", stdout) == nullptr) std::abort();             \
            runAsProgram([&] { statement; });                                                      \
        },                                                                                         \
        testing::ExitedWithCode(1), exactly(stderrText))
