// library_test_support.h: helpers shared by the library tests (fixture paths).
#pragma once

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "support/run_program.h"
#include "support/stops.h"

inline std::string libraryFixture(const std::string& name)
{
    return std::string(ALPHASIM_FIXTURES) + "/library/" + name;
}
