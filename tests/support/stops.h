// stops.h: checking the fatal conditions of library code, which throw RunError.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

#include "common/stop.h"

/// The text of the RunError that `body` throws: "(quiet stop)" for a stop without a text,
/// "(no stop)" when `body` returns.
template <typename Body> std::string stopText(Body&& body)
{
    try {
        body();
    } catch (const RunError& error) {
        return error.quiet ? "(quiet stop)" : error.text;
    }
    return "(no stop)";
}
